// The toolkit functions the window uses, resolved at run time from the
// shared libraries (platform::SharedLibrary) into one table of typed pointers, so the
// program links none of them. Types come from the real headers; cast
// macros are plain casts (G_DISABLE_CAST_CHECKS), and no macro that calls
// into a library is used outside this table.
//
// Private to the window's implementation files.
#pragma once

#ifndef G_DISABLE_CAST_CHECKS
#define G_DISABLE_CAST_CHECKS
#endif
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "util/error.hpp"

namespace quorrin::host::toolkit {

// X(library, function): the library is the index of a row of kLibraries.
// Where the headers also define a function-like macro of the same name
// (g_object_ref), call through the table as (api->name)(...).
#define QUORRIN_TOOLKIT_FUNCTIONS(X)                                  \
  X(0, g_free)                                                        \
  X(0, g_error_free)                                                  \
  X(0, g_error_new_literal)                                           \
  X(0, g_quark_from_static_string)                                    \
  X(0, g_idle_add_full)                                               \
  X(0, g_timeout_add_full)                                            \
  X(0, g_set_prgname)                                                 \
  X(0, g_set_application_name)                                        \
  X(0, g_list_prepend)                                                \
  X(0, g_list_free)                                                   \
  X(1, g_object_ref)                                                  \
  X(1, g_object_unref)                                                \
  X(1, g_object_new)                                                  \
  X(1, g_signal_connect_data)                                         \
  X(2, g_memory_input_stream_new_from_data)                           \
  X(3, gdk_pixbuf_loader_new)                                         \
  X(3, gdk_pixbuf_loader_write)                                       \
  X(3, gdk_pixbuf_loader_close)                                       \
  X(3, gdk_pixbuf_loader_get_pixbuf)                                  \
  X(3, gdk_pixbuf_scale_simple)                                       \
  X(4, gtk_init_check)                                                \
  X(4, gdk_set_program_class)                                         \
  X(4, gdk_screen_get_default)                                        \
  X(4, gtk_window_new)                                                \
  X(4, gtk_window_set_title)                                          \
  X(4, gtk_window_set_default_size)                                   \
  X(4, gtk_window_set_icon_list)                                      \
  X(4, gtk_widget_set_size_request)                                   \
  X(4, gtk_container_add)                                             \
  X(4, gtk_widget_show_all)                                           \
  X(4, gtk_widget_destroy)                                            \
  X(4, gtk_main)                                                      \
  X(4, gtk_main_quit)                                                 \
  X(4, gtk_css_provider_new)                                          \
  X(4, gtk_css_provider_load_from_data)                               \
  X(4, gtk_style_context_add_provider_for_screen)                     \
  X(4, gtk_file_chooser_native_new)                                   \
  X(4, gtk_native_dialog_run)                                         \
  X(4, gtk_native_dialog_hide)                                        \
  X(4, gtk_file_chooser_get_filename)                                 \
  X(4, gtk_file_chooser_set_current_folder)                           \
  X(4, gtk_file_chooser_set_create_folders)                           \
  X(5, soup_message_headers_new)                                      \
  X(5, soup_message_headers_append)                                   \
  X(6, jsc_value_to_json)                                             \
  X(6, jsc_value_get_context)                                         \
  X(6, jsc_value_new_from_json)                                       \
  X(7, webkit_web_context_get_default)                                \
  X(7, webkit_web_context_register_uri_scheme)                        \
  X(7, webkit_web_context_set_cache_model)                            \
  X(7, webkit_web_context_get_security_manager)                       \
  X(7, webkit_security_manager_register_uri_scheme_as_secure)         \
  X(7, webkit_security_manager_register_uri_scheme_as_cors_enabled)   \
  X(7, webkit_user_content_manager_new)                               \
  X(7, webkit_user_content_manager_add_script)                        \
  X(7, webkit_user_script_new)                                        \
  X(7, webkit_user_script_unref)                                      \
  X(7, webkit_user_content_manager_register_script_message_handler_with_reply) \
  X(7, webkit_web_view_get_type)                                      \
  X(7, webkit_web_view_load_uri)                                      \
  X(7, webkit_web_view_reload)                                        \
  X(7, webkit_web_view_set_background_color)                          \
  X(7, webkit_web_view_get_settings)                                  \
  X(7, webkit_web_view_evaluate_javascript)                           \
  X(7, webkit_web_view_call_async_javascript_function)                \
  X(7, webkit_web_view_call_async_javascript_function_finish)         \
  X(7, webkit_web_view_get_snapshot)                                  \
  X(7, webkit_web_view_get_snapshot_finish)                           \
  X(7, webkit_settings_set_javascript_can_open_windows_automatically) \
  X(7, webkit_settings_set_enable_developer_extras)                   \
  X(7, webkit_settings_set_hardware_acceleration_policy)              \
  X(7, webkit_settings_set_javascript_can_access_clipboard)           \
  X(7, webkit_settings_set_enable_write_console_messages_to_stdout)   \
  X(7, webkit_uri_scheme_request_get_uri)                             \
  X(7, webkit_uri_scheme_request_get_path)                            \
  X(7, webkit_uri_scheme_request_finish_with_response)                \
  X(7, webkit_uri_scheme_request_finish_error)                        \
  X(7, webkit_uri_scheme_response_new)                                \
  X(7, webkit_uri_scheme_response_set_content_type)                   \
  X(7, webkit_uri_scheme_response_set_status)                         \
  X(7, webkit_uri_scheme_response_set_http_headers)                   \
  X(7, webkit_script_message_reply_ref)                               \
  X(7, webkit_script_message_reply_unref)                             \
  X(7, webkit_script_message_reply_return_value)                      \
  X(7, webkit_script_message_reply_return_error_message)              \
  X(7, webkit_navigation_policy_decision_get_navigation_action)       \
  X(7, webkit_navigation_action_get_request)                          \
  X(7, webkit_uri_request_get_uri)                                    \
  X(7, webkit_policy_decision_use)                                    \
  X(7, webkit_policy_decision_ignore)                                 \
  X(8, cairo_surface_write_to_png)                                    \
  X(8, cairo_surface_destroy)

// Holds one field per row of QUORRIN_TOOLKIT_FUNCTIONS, in list order, each typed as a pointer to
// the real function from the headers. load_once in toolkit_posix.cpp expands the same list a
// second time to build one slot table per library against these fields, so one new row in the list
// adds both the field and its lookup. The library index in each row only picks the slot table it
// goes into; it plays no part in the declaration. Every field starts null, and Load hands out the
// table only after every library has loaded and every slot has bound.
struct Api {
// The leading `::` makes the lookup find the global C function rather than the member that this
// same line declares. A header's function-like macro of the same name is not expanded here,
// because the name is never followed by an opening parenthesis.
#define QUORRIN_TOOLKIT_DECLARE(lib, name) decltype(&::name) name = nullptr;
  QUORRIN_TOOLKIT_FUNCTIONS(QUORRIN_TOOLKIT_DECLARE)
#undef QUORRIN_TOOLKIT_DECLARE
};

// Loads the libraries and resolves every function once; later calls
// return the same table. The error names the missing library and the
// Debian package that carries it.
Result<const Api*> Load();

}  // namespace quorrin::host::toolkit
