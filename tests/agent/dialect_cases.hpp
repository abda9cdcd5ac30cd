// A table of replies in the tool-call dialects of open model families, as
// their own documentation and parsers write them, with the calls each one
// holds and the text a user must see. Shared by the scanner tests and the
// turn-loop tests, which run every case through both loops.
#pragma once

#include <string>
#include <vector>

namespace quorrin::agent::testing {

// One call a reply must yield. The args are written compact, with keys in the order the tool list
// below gives them, not the order the reply used.
struct ExpectedCall {
  std::string name;
  std::string args;  // JSON
};

// One row of the table. Only unknown is set apart from the positional fields, and only by the
// unknown helper in build.
struct DialectCase {
  std::string family;
  std::string label;
  // The model's raw output, exactly as the loops receive it.
  std::string reply;
  std::vector<ExpectedCall> calls;  // empty: nothing may run
  std::string visible;              // trimmed
  // Unlike visible, this is kept untrimmed, so inner line breaks of a think block stay, as in
  // "\nThe user wants the weather.\n".
  std::string reasoning = "";
  bool unknown = false;  // the call names a tool that does not exist
};

// The tools the cases call: get_weather {city: string, days: integer,
// metric: boolean}, save_file {path, content: strings}, list_dir {}.

namespace table {

// A file body with everything that breaks naive parsers: quotes, a
// backslash, the dialects' own closing tags, CJK and a final line break.
inline const std::string kBody = "say \"hi\" \\ </tool_call> </parameter> </arg_value> 中文\n";
// The same body as a JSON string literal (without the quotes).
inline const std::string kBodyJson = R"~(say \"hi\" \\ </tool_call> </parameter> </arg_value> 中文\n)~";
// The body is spliced in by concatenation because a raw literal cannot embed another constant. The
// JSON families carry this text verbatim, and the XML-like families must escape kBody to arrive at
// the same string.
inline const std::string kSaveArgs = R"~({"path":"a.txt","content":")~" + kBodyJson + "\"}";

// Shared expected arguments; kParis3 shows that a bare 3 becomes a JSON integer.
inline const std::string kParis = R"({"city":"Paris"})";
inline const std::string kParis3 = R"({"city":"Paris","days":3})";
inline const std::string kOslo = R"({"city":"Oslo"})";

// Builds the table in reading order, one case per helper call. It is called once, through
// dialectCases.
inline std::vector<DialectCase> build() {
  std::vector<DialectCase> c;
  // visible and reasoning default to empty, so call-only cases omit them. The aggregate init below
  // leaves unknown at false.
  auto add = [&c](std::string family, std::string label, std::string reply, std::vector<ExpectedCall> calls,
                  std::string visible = "", std::string reasoning = "") {
    c.push_back(DialectCase{std::move(family), std::move(label), std::move(reply), std::move(calls),
                            std::move(visible), std::move(reasoning)});
  };
  // Talk only: nothing runs and the reply is shown as written.
  auto shown = [&add](std::string family, std::string label, const std::string& reply) {
    // The reply doubles as the visible text, so each reply passed here starts and ends without
    // white space.
    add(std::move(family), std::move(label), reply, {}, reply);
  };
  // Every unknown-tool case calls launch_rocket with "{}". In marked formats this helper is used,
  // while bare formats such as llama-json, pythonic, functionary and stripped harmony list the
  // same name through shown, as plain prose.
  auto unknown = [&c](std::string family, std::string label, std::string reply, std::string visible = "") {
    c.push_back(DialectCase{std::move(family), std::move(label), std::move(reply),
                            {{"launch_rocket", "{}"}}, std::move(visible), "", true});
  };

  // 1. Hermes / Qwen2.5 / Qwen3.
  const std::string h = "hermes";
  // Spaced, multi-line arguments in the reply must still compare equal to the compact kParis3.
  add(h, "single", "<tool_call>\n{\"name\": \"get_weather\", \"arguments\": {\"city\": \"Paris\", \"days\": 3}}\n</tool_call>",
      {{"get_weather", kParis3}});
  // Calls are expected in reply order.
  add(h, "two",
      "<tool_call>\n{\"name\": \"get_weather\", \"arguments\": {\"city\": \"Paris\"}}\n</tool_call>\n<tool_call>\n"
      "{\"name\": \"list_dir\", \"arguments\": {}}\n</tool_call>",
      {{"get_weather", kParis}, {"list_dir", "{}"}});
  // The prose before the call becomes the visible text, and its two trailing line breaks are
  // trimmed away.
  add(h, "after prose", "Let me check the weather.\n\n<tool_call>\n{\"name\": \"get_weather\", \"arguments\": {\"city\": \"Paris\"}}\n</tool_call>",
      {{"get_weather", kParis}}, "Let me check the weather.");
  // Visible is empty because only the call follows the think block.
  add(h, "after think",
      "<think>\nThe user wants the weather.\n</think>\n\n<tool_call>\n{\"name\": \"get_weather\", \"arguments\": "
      "{\"city\": \"Paris\"}}\n</tool_call>",
      {{"get_weather", kParis}}, "", "\nThe user wants the weather.\n");
  // kBody holds "</tool_call>" inside a JSON string, and the expected args equal kSaveArgs whole,
  // so that tag must not end the call early.
  add(h, "file body", "<tool_call>\n{\"name\": \"save_file\", \"arguments\": " + kSaveArgs + "}\n</tool_call>",
      {{"save_file", kSaveArgs}});
  // No closing tag at all, yet the call is still expected.
  add(h, "unclosed", "<tool_call>\n{\"name\": \"get_weather\", \"arguments\": {\"city\": \"Oslo\"}}", {{"get_weather", kOslo}});
  // Arguments sent as a JSON string holding JSON are expected back as the decoded object.
  add(h, "arguments as a string",
      "<tool_call>{\"name\": \"get_weather\", \"arguments\": \"{\\\"city\\\": \\\"Oslo\\\"}\"}</tool_call>",
      {{"get_weather", kOslo}});
  // The escaped line break in the name is absent from the expected name "get_weather".
  add(h, "name with a line break", "<tool_call>\n{\"name\": \"get_weather\\n\", \"arguments\": {\"city\": \"Oslo\"}}\n</tool_call>",
      {{"get_weather", kOslo}});
  // A JSON text inside a string argument stays a string; it is not expanded into an object.
  add(h, "nested JSON", "<tool_call>{\"name\": \"save_file\", \"arguments\": {\"path\": \"c.json\", \"content\": \"{\\\"a\\\": {\\\"b\\\": [1, {}]}}\"}}</tool_call>",
      {{"save_file", R"({"path":"c.json","content":"{\"a\": {\"b\": [1, {}]}}"})"}});
  // Three calls with no separators between the tags.
  add(h, "three in one reply, no line breaks",
      "<tool_call>{\"name\": \"get_weather\", \"arguments\": {\"city\": \"Paris\"}}</tool_call><tool_call>{\"name\": "
      "\"get_weather\", \"arguments\": {\"city\": \"Oslo\"}}</tool_call><tool_call>{\"name\": \"list_dir\", \"arguments\": {}}</tool_call>",
      {{"get_weather", kParis}, {"get_weather", kOslo}, {"list_dir", "{}"}});
  // Prose after the call is what the user sees.
  add(h, "prose after the call", "<tool_call>\n{\"name\": \"list_dir\", \"arguments\": {}}\n</tool_call>\nI will report back.",
      {{"list_dir", "{}"}}, "I will report back.");
  // The reply carries eight backslashes in C++ source, which is four characters. Decoding the
  // outer string leaves two, and the inner JSON "x\\y" is then x, one backslash, y, which is the
  // expected value.
  add(h, "doubled escapes in a string of arguments",
      "<tool_call>{\"name\": \"save_file\", \"arguments\": \"{\\\"path\\\": \\\"b.txt\\\", \\\"content\\\": \\\"x\\\\\\\\y\\\"}\"}</tool_call>",
      {{"save_file", R"({"path":"b.txt","content":"x\\y"})"}});
  unknown(h, "unknown tool", "<tool_call>\n{\"name\": \"launch_rocket\", \"arguments\": {}}\n</tool_call>");

  // 2. Qwen3-Coder XML.
  const std::string q = "qwen3-coder";
  // Each parameter value sits on its own lines; the 3 for days is expected as the integer 3.
  add(q, "single",
      "<tool_call>\n<function=get_weather>\n<parameter=city>\nParis\n</parameter>\n<parameter=days>\n3\n</parameter>\n"
      "</function>\n</tool_call>",
      {{"get_weather", kParis3}});
  // Typing follows the schema, not the text: "2024" stays a string because city is a string, and
  // true becomes a boolean because metric is one.
  add(q, "typed from the schema",
      "<tool_call>\n<function=get_weather>\n<parameter=city>\n2024\n</parameter>\n<parameter=metric>\ntrue\n"
      "</parameter>\n</function>\n</tool_call>",
      {{"get_weather", R"({"city":"2024","metric":true})"}});
  // A function block without parameters yields "{}".
  add(q, "two", "<tool_call>\n<function=get_weather>\n<parameter=city>\nParis\n</parameter>\n</function>\n</tool_call>\n"
      "<tool_call>\n<function=list_dir>\n</function>\n</tool_call>",
      {{"get_weather", kParis}, {"list_dir", "{}"}});
  add(q, "after prose", "I'll save it.\n<tool_call>\n<function=save_file>\n<parameter=path>\na.txt\n</parameter>\n"
      "<parameter=content>\n" + kBody + "\n</parameter>\n</function>\n</tool_call>",
      {{"save_file", kSaveArgs}}, "I'll save it.");
  add(q, "after think", "<think>Saving.</think>\n<tool_call>\n<function=get_weather>\n<parameter=city>\nParis\n</parameter>\n</function>\n</tool_call>",
      {{"get_weather", kParis}}, "", "Saving.");
  // Ends before </function> and </tool_call>; the one finished parameter still makes the call.
  add(q, "unclosed", "<tool_call>\n<function=get_weather>\n<parameter=city>\nOslo\n</parameter>\n", {{"get_weather", kOslo}});
  add(q, "file body with its own closing tags",
      "<tool_call>\n<function=save_file>\n<parameter=path>\na.txt\n</parameter>\n<parameter=content>\n" + kBody +
          "</function>\n</parameter>\n</function>\n</tool_call>",
      {{"save_file", R"~({"path":"a.txt","content":")~" + kBodyJson + R"~(</function>"})~"}});
  // The bare function block counts without its tool_call wrapper.
  add(q, "without the wrapper", "<function=get_weather>\n<parameter=city>\nOslo\n</parameter>\n</function>", {{"get_weather", kOslo}});

  // 3. Llama 3.x JSON.
  const std::string l = "llama-json";
  // This family names its arguments "parameters", and the whole reply is the call.
  add(l, "whole reply", "{\"name\": \"get_weather\", \"parameters\": {\"city\": \"Paris\"}}", {{"get_weather", kParis}});
  // The python_tag and eom_id tokens around the call are not shown to the user.
  add(l, "python tag", "<|python_tag|>{\"name\": \"get_weather\", \"parameters\": {\"city\": \"Oslo\"}}<|eom_id|>", {{"get_weather", kOslo}});
  // The semicolon separates calls; it is not part of either.
  add(l, "two joined by a semicolon",
      "{\"name\": \"get_weather\", \"parameters\": {\"city\": \"Paris\"}}; {\"name\": \"list_dir\", \"parameters\": {}}",
      {{"get_weather", kParis}, {"list_dir", "{}"}});
  add(l, "after think", "<think>Weather.</think>\n{\"name\": \"get_weather\", \"parameters\": {\"city\": \"Paris\"}}",
      {{"get_weather", kParis}}, "", "Weather.");
  add(l, "file body", "{\"name\": \"save_file\", \"parameters\": " + kSaveArgs + "}", {{"save_file", kSaveArgs}});
  // A call-shaped object inside prose is not a call in this bare format.
  shown(l, "JSON example in prose", "A call looks like {\"name\": \"get_weather\", \"parameters\": {\"city\": \"Paris\"}} in this format.");
  // Unlike Hermes, trailing prose makes the whole reply prose here.
  shown(l, "JSON followed by prose", "{\"name\": \"get_weather\", \"parameters\": {\"city\": \"Paris\"}}\nThat is the call I would make.");
  // An unknown name also turns the reply into prose, since nothing marks it as a call.
  shown(l, "unknown tool is prose", "{\"name\": \"launch_rocket\", \"parameters\": {}}");
  // JSON without a tool name is a plain answer.
  shown(l, "plain JSON answer", "{\"type\": \"answer\", \"value\": 4}");

  // 4. Pythonic.
  const std::string py = "pythonic";
  // Keyword arguments map to JSON keys; days=3 becomes an integer.
  add(py, "single", "[get_weather(city=\"Paris\", days=3)]", {{"get_weather", kParis3}});
  // Single quotes are allowed, and empty parentheses give "{}".
  add(py, "two", "[get_weather(city='Oslo'), list_dir()]", {{"get_weather", kOslo}, {"list_dir", "{}"}});
  add(py, "end of turn token", "[get_weather(city=\"Paris\")]<|eot|>", {{"get_weather", kParis}});
  add(py, "python start", "<|python_start|>[get_weather(city=\"Paris\")]<|python_end|>", {{"get_weather", kParis}});
  // The Python True becomes the JSON true.
  add(py, "after think", "<think>hm</think>[get_weather(city=\"Paris\", metric=True)]",
      {{"get_weather", R"({"city":"Paris","metric":true})"}}, "", "hm");
  // A leading bracket alone does not start a call.
  shown(py, "markdown link", "[the docs](https://example.com) say so.");
  // Text after the list makes the whole reply prose.
  shown(py, "call in prose", "[get_weather(city=\"Paris\")] is how I would call it.");
  shown(py, "unknown tool is prose", "[launch_rocket(stage=1)]");

  // 5. Mistral.
  const std::string m = "mistral";
  // The JSON-list form follows the marker after a space.
  add(m, "JSON list", "[TOOL_CALLS] [{\"name\": \"get_weather\", \"arguments\": {\"city\": \"Paris\"}}]", {{"get_weather", kParis}});
  add(m, "args form", "[TOOL_CALLS]get_weather[ARGS]{\"city\": \"Paris\"}", {{"get_weather", kParis}});
  // The CALL_ID segment between the name and [ARGS] is dropped from the call.
  add(m, "call id form", "[TOOL_CALLS]get_weather[CALL_ID]a1B2c3D4e[ARGS]{\"city\": \"Oslo\"}", {{"get_weather", kOslo}});
  // Each call repeats the marker.
  add(m, "two", "[TOOL_CALLS]get_weather[ARGS]{\"city\": \"Paris\"}[TOOL_CALLS]list_dir[ARGS]{}",
      {{"get_weather", kParis}, {"list_dir", "{}"}});
  // [THINK] blocks feed reasoning, and the prose between them and the marker is the visible text.
  add(m, "after think and prose", "[THINK]Check it.[/THINK]Sure.[TOOL_CALLS]get_weather[ARGS]{\"city\": \"Paris\"}",
      {{"get_weather", kParis}}, "Sure.", "Check it.");
  add(m, "file body", "[TOOL_CALLS]save_file[ARGS]" + kSaveArgs, {{"save_file", kSaveArgs}});
  // The content string is cut off unterminated; the expected args close it, giving content "abc".
  add(m, "unclosed", "[TOOL_CALLS]save_file[ARGS]{\"path\": \"a.txt\", \"content\": \"abc", {{"save_file", R"({"path":"a.txt","content":"abc"})"}});
  // The marker follows the prose without a space, and the list holds two calls.
  add(m, "JSON list of two after prose",
      "I'll check both.[TOOL_CALLS][{\"name\": \"get_weather\", \"arguments\": {\"city\": \"Paris\"}}, {\"name\": \"list_dir\", "
      "\"arguments\": {}}]",
      {{"get_weather", kParis}, {"list_dir", "{}"}}, "I'll check both.");
  add(m, "nested JSON arguments", "[TOOL_CALLS]save_file[ARGS]{\"path\": \"c.json\", \"content\": \"{\\\"a\\\": [1, {\\\"b\\\": 2}]}\"}",
      {{"save_file", R"({"path":"c.json","content":"{\"a\": [1, {\"b\": 2}]}"})"}});
  // The marker followed by ordinary words is not a call.
  shown(m, "explained", "Mistral models start calls with [TOOL_CALLS] and then the name.");

  // 6. DeepSeek V3 / R1 / V3.1.
  const std::string d = "deepseek";
  // In the V3 form, "function" precedes the separator, the name ends at the line break, and the
  // arguments sit in a json fence.
  add(d, "v3 fenced",
      "<｜tool▁calls▁begin｜><｜tool▁call▁begin｜>function<｜tool▁sep｜>get_weather\n```json\n{\"city\": \"Paris\"}\n```"
      "<｜tool▁call▁end｜><｜tool▁calls▁end｜>",
      {{"get_weather", kParis}});
  // In V3.1 the name comes first and the arguments follow the separator bare.
  add(d, "v3.1",
      "<｜tool▁calls▁begin｜><｜tool▁call▁begin｜>get_weather<｜tool▁sep｜>{\"city\": \"Paris\"}<｜tool▁call▁end｜>"
      "<｜tool▁calls▁end｜>",
      {{"get_weather", kParis}});
  // The end-of-sentence token is not part of the visible text.
  add(d, "two after prose",
      "Checking.<｜tool▁calls▁begin｜><｜tool▁call▁begin｜>get_weather<｜tool▁sep｜>{\"city\": \"Paris\"}<｜tool▁call▁end｜>"
      "<｜tool▁call▁begin｜>list_dir<｜tool▁sep｜>{}<｜tool▁call▁end｜><｜tool▁calls▁end｜><｜end▁of▁sentence｜>",
      {{"get_weather", kParis}, {"list_dir", "{}"}}, "Checking.");
  add(d, "r1 after think",
      "<think>Need data.</think>\n\n<｜tool▁calls▁begin｜><｜tool▁call▁begin｜>function<｜tool▁sep｜>get_weather\n```json\n"
      "{\"city\": \"Oslo\"}\n```<｜tool▁call▁end｜><｜tool▁calls▁end｜>",
      {{"get_weather", kOslo}}, "", "Need data.");
  add(d, "file body",
      "<｜tool▁calls▁begin｜><｜tool▁call▁begin｜>save_file<｜tool▁sep｜>" + kSaveArgs + "<｜tool▁call▁end｜><｜tool▁calls▁end｜>",
      {{"save_file", kSaveArgs}});
  // The end tokens appear inside the content string and are kept in the expected value; only the
  // later tokens end the call.
  add(d, "arguments holding the end tokens",
      "<｜tool▁calls▁begin｜><｜tool▁call▁begin｜>save_file<｜tool▁sep｜>{\"path\": \"t.md\", \"content\": \"<｜tool▁call▁end｜> and "
      "<｜tool▁calls▁end｜>\"}<｜tool▁call▁end｜><｜tool▁calls▁end｜>",
      {{"save_file", R"({"path":"t.md","content":"<｜tool▁call▁end｜> and <｜tool▁calls▁end｜>"})"}});
  // Neither end token is present.
  add(d, "unclosed", "<｜tool▁calls▁begin｜><｜tool▁call▁begin｜>get_weather<｜tool▁sep｜>{\"city\": \"Oslo\"}", {{"get_weather", kOslo}});

  // 7. DeepSeek V3.2 DSML.
  const std::string ds = "dsml";
  // string="true" keeps the text as is, while string="false" parses "3" as JSON, giving the
  // integer.
  add(ds, "single",
      "<｜DSML｜function_calls>\n<｜DSML｜invoke name=\"get_weather\">\n<｜DSML｜parameter name=\"city\" string=\"true\">Paris"
      "</｜DSML｜parameter>\n<｜DSML｜parameter name=\"days\" string=\"false\">3</｜DSML｜parameter>\n</｜DSML｜invoke>\n"
      "</｜DSML｜function_calls>",
      {{"get_weather", kParis3}});
  add(ds, "after prose and think",
      "<think>ok</think>Looking.\n<｜DSML｜function_calls>\n<｜DSML｜invoke name=\"list_dir\">\n</｜DSML｜invoke>\n"
      "</｜DSML｜function_calls>",
      {{"list_dir", "{}"}}, "Looking.", "ok");
  // The quotes and backslash in the body come back escaped in the expected JSON.
  add(ds, "file body",
      "<｜DSML｜function_calls>\n<｜DSML｜invoke name=\"save_file\">\n<｜DSML｜parameter name=\"path\" string=\"true\">a.txt"
      "</｜DSML｜parameter>\n<｜DSML｜parameter name=\"content\" string=\"true\">x \"q\" \\ 中文</｜DSML｜parameter>\n"
      "</｜DSML｜invoke>\n</｜DSML｜function_calls>",
      {{"save_file", R"~({"path":"a.txt","content":"x \"q\" \\ 中文"})~"}});
  add(ds, "two invokes", "<｜DSML｜function_calls>\n<｜DSML｜invoke name=\"get_weather\">\n<｜DSML｜parameter name=\"city\" "
      "string=\"true\">Oslo</｜DSML｜parameter>\n</｜DSML｜invoke>\n<｜DSML｜invoke name=\"list_dir\">\n</｜DSML｜invoke>\n"
      "</｜DSML｜function_calls>",
      {{"get_weather", kOslo}, {"list_dir", "{}"}});
  // An unknown tool inside a real invoke block is flagged as unknown rather than shown as prose.
  unknown(ds, "unknown tool",
          "<｜DSML｜function_calls>\n<｜DSML｜invoke name=\"launch_rocket\">\n</｜DSML｜invoke>\n</｜DSML｜function_calls>");

  // 8. GLM-4.5 / 4.6 / 4.7.
  const std::string g = "glm";
  // The name directly follows the opening tag, and key/value pairs come as separate elements; days
  // becomes an integer.
  add(g, "with line breaks",
      "<tool_call>get_weather\n<arg_key>city</arg_key>\n<arg_value>Paris</arg_value>\n<arg_key>days</arg_key>\n"
      "<arg_value>3</arg_value>\n</tool_call>",
      {{"get_weather", kParis3}});
  add(g, "without line breaks", "<tool_call>get_weather<arg_key>city</arg_key><arg_value>Oslo</arg_value></tool_call>",
      {{"get_weather", kOslo}});
  // A name with no pairs gives "{}".
  add(g, "no arguments", "Listing.\n<tool_call>list_dir</tool_call>", {{"list_dir", "{}"}}, "Listing.");
  add(g, "two after think",
      "<think>two</think><tool_call>get_weather<arg_key>city</arg_key><arg_value>Paris</arg_value></tool_call>"
      "<tool_call>list_dir</tool_call>",
      {{"get_weather", kParis}, {"list_dir", "{}"}}, "", "two");
  // Here the value is kept whole: kBody's final line break and the "</arg_value>" inside it both
  // survive into kSaveArgs.
  add(g, "file body",
      "<tool_call>save_file\n<arg_key>path</arg_key>\n<arg_value>a.txt</arg_value>\n<arg_key>content</arg_key>\n<arg_value>" +
          kBody + "</arg_value>\n</tool_call>",
      {{"save_file", kSaveArgs}});
  // Line breaks inside a value are kept and escaped as \n.
  add(g, "name on a line of its own, value over lines",
      "Saving.\n<tool_call>save_file\n<arg_key>path</arg_key>\n<arg_value>a.txt</arg_value>\n<arg_key>content</arg_key>\n"
      "<arg_value>line 1\nline \"2\" \\ 中文</arg_value>\n</tool_call>",
      {{"save_file", R"~({"path":"a.txt","content":"line 1\nline \"2\" \\ 中文"})~"}}, "Saving.");
  // The text between the tags is not a name on offer, so the reply is prose.
  shown(g, "a word between tags", "Wrap it in <tool_call>whatever</tool_call> tags.");

  // 9. Kimi K2.
  const std::string k = "kimi";
  // The "functions." prefix and the ":0" index around the name are not part of the expected name.
  add(k, "single",
      "<|tool_calls_section_begin|><|tool_call_begin|>functions.get_weather:0<|tool_call_argument_begin|>"
      "{\"city\": \"Paris\"}<|tool_call_end|><|tool_calls_section_end|>",
      {{"get_weather", kParis}});
  add(k, "two after prose",
      "Both.<|tool_calls_section_begin|><|tool_call_begin|>functions.get_weather:0<|tool_call_argument_begin|>"
      "{\"city\": \"Paris\"}<|tool_call_end|><|tool_call_begin|>functions.list_dir:1<|tool_call_argument_begin|>{}"
      "<|tool_call_end|><|tool_calls_section_end|>",
      {{"get_weather", kParis}, {"list_dir", "{}"}}, "Both.");
  add(k, "file body",
      "<|tool_calls_section_begin|><|tool_call_begin|>functions.save_file:0<|tool_call_argument_begin|>" + kSaveArgs +
          "<|tool_call_end|><|tool_calls_section_end|>",
      {{"save_file", kSaveArgs}});
  add(k, "after think", "<think>Kimi thinks.</think><|tool_calls_section_begin|><|tool_call_begin|>functions.list_dir:0"
      "<|tool_call_argument_begin|>{}<|tool_call_end|><|tool_calls_section_end|>",
      {{"list_dir", "{}"}}, "", "Kimi thinks.");
  // The end tokens inside the content string stay in the value; the later ones end the call.
  add(k, "arguments holding the end tokens",
      "<|tool_calls_section_begin|><|tool_call_begin|>functions.save_file:0<|tool_call_argument_begin|>{\"path\": \"k.md\", "
      "\"content\": \"<|tool_call_end|><|tool_calls_section_end|>\"}<|tool_call_end|><|tool_calls_section_end|>",
      {{"save_file", R"({"path":"k.md","content":"<|tool_call_end|><|tool_calls_section_end|>"})"}});
  // Neither the call nor the section is closed.
  add(k, "unclosed",
      "<|tool_calls_section_begin|><|tool_call_begin|>functions.get_weather:0<|tool_call_argument_begin|>{\"city\": \"Oslo\"}",
      {{"get_weather", kOslo}});

  // 10. gpt-oss harmony.
  const std::string hm = "harmony";
  // The analysis channel feeds reasoning, and commentary addressed to functions.get_weather is the
  // call.
  add(hm, "analysis then call",
      "<|channel|>analysis<|message|>Need the weather.<|end|><|start|>assistant<|channel|>commentary "
      "to=functions.get_weather <|constrain|>json<|message|>{\"city\":\"Paris\"}<|call|>",
      {{"get_weather", kParis}}, "", "Need the weather.");
  // The recipient may come before the channel.
  add(hm, "recipient before the channel",
      "<|start|>assistant to=functions.get_weather<|channel|>commentary json<|message|>{\"city\": \"Oslo\"}<|call|>",
      {{"get_weather", kOslo}});
  // The final channel is the visible answer and there are no calls.
  add(hm, "final answer", "<|channel|>analysis<|message|>Simple.<|end|><|start|>assistant<|channel|>final<|message|>It is 4.<|return|>",
      {}, "It is 4.", "Simple.");
  // The reply ends without the call token and still yields the call.
  add(hm, "without call token", "<|channel|>commentary to=functions.get_weather <|constrain|>json<|message|>{\"city\":\"Oslo\"}",
      {{"get_weather", kOslo}});
  // With the special tokens stripped, the channel words are glued to the text and are still
  // recognised.
  add(hm, "tokens stripped, call",
      "analysisNeed the weather.assistantcommentary to=functions.get_weather json{\"city\":\"Paris\"}",
      {{"get_weather", kParis}}, "", "Need the weather.");
  add(hm, "tokens stripped, answer", "analysisSimple.assistantfinalIt is 4.", {}, "It is 4.", "Simple.");
  add(hm, "tokens stripped, call alone", "commentary to=functions.get_weather json{\"city\": \"Oslo\"}", {{"get_weather", kOslo}});
  // The channel words used in ordinary prose make no call.
  shown(hm, "the words in prose", "analysis of the code shows no commentary to=functions here.");
  // A stripped call to a tool not on offer is prose, unlike the marked unknown cases.
  shown(hm, "stripped call to a tool not on offer", "commentary to=functions.launch_rocket json{}");
  // A commentary message with no recipient is a preamble shown to the user, alongside the
  // reasoning and the call.
  add(hm, "analysis, preamble, call",
      "<|channel|>analysis<|message|>List first.<|end|><|start|>assistant<|channel|>commentary<|message|>Listing the folder."
      "<|end|><|start|>assistant<|channel|>commentary to=functions.list_dir <|constrain|>json<|message|>{}<|call|>",
      {{"list_dir", "{}"}}, "Listing the folder.", "List first.");
  add(hm, "file body", "<|channel|>commentary to=functions.save_file<|message|>" + kSaveArgs + "<|call|>", {{"save_file", kSaveArgs}});

  // 11. MiniMax M2.
  const std::string mm = "minimax";
  // MiniMax invoke and parameter elements; the 3 for days becomes an integer.
  add(mm, "single",
      "<minimax:tool_call>\n<invoke name=\"get_weather\">\n<parameter name=\"city\">Paris</parameter>\n<parameter "
      "name=\"days\">3</parameter>\n</invoke>\n</minimax:tool_call>",
      {{"get_weather", kParis3}});
  // "2024" stays a string for city, and the reasoning keeps its line breaks.
  add(mm, "two after think",
      "<think>\nBoth.\n</think>\n\n<minimax:tool_call>\n<invoke name=\"get_weather\">\n<parameter name=\"city\">2024"
      "</parameter>\n</invoke>\n<invoke name=\"list_dir\">\n</invoke>\n</minimax:tool_call>",
      {{"get_weather", R"({"city":"2024"})"}, {"list_dir", "{}"}}, "", "\nBoth.\n");
  add(mm, "after prose", "Saving now.\n<minimax:tool_call>\n<invoke name=\"save_file\">\n<parameter name=\"path\">a.txt"
      "</parameter>\n<parameter name=\"content\">a \"b\" \\ 中文</parameter>\n</invoke>\n</minimax:tool_call>",
      {{"save_file", R"~({"path":"a.txt","content":"a \"b\" \\ 中文"})~"}}, "Saving now.");
  // "2" and "false" become an integer and a boolean per the schema.
  add(mm, "typed and nested values",
      "<minimax:tool_call>\n<invoke name=\"get_weather\">\n<parameter name=\"city\">Oslo</parameter>\n<parameter name=\"days\">"
      "2</parameter>\n<parameter name=\"metric\">false</parameter>\n</invoke>\n</minimax:tool_call>",
      {{"get_weather", R"({"city":"Oslo","days":2,"metric":false})"}});
  // The wrapper is never closed, but the finished invoke still counts.
  add(mm, "unclosed wrapper", "<minimax:tool_call>\n<invoke name=\"list_dir\">\n</invoke>\n", {{"list_dir", "{}"}});
  unknown(mm, "unknown tool", "<minimax:tool_call>\n<invoke name=\"launch_rocket\">\n</invoke>\n</minimax:tool_call>");

  // 12. Granite.
  const std::string gr = "granite";
  // Granite's marker is followed by a JSON list of calls.
  add(gr, "single", "<|tool_call|>[{\"name\": \"get_weather\", \"arguments\": {\"city\": \"Paris\"}}]", {{"get_weather", kParis}});
  add(gr, "two", "<|tool_call|>[{\"name\": \"get_weather\", \"arguments\": {\"city\": \"Paris\"}}, {\"name\": \"list_dir\", \"arguments\": {}}]",
      {{"get_weather", kParis}, {"list_dir", "{}"}});

  add(gr, "after prose", "Checking.\n<|tool_call|>[{\"name\": \"save_file\", \"arguments\": " + kSaveArgs + "}]",
      {{"save_file", kSaveArgs}}, "Checking.");
  add(gr, "after think", "<think>hm</think><|tool_call|>[{\"name\": \"list_dir\", \"arguments\": {}}]", {{"list_dir", "{}"}}, "", "hm");
  unknown(gr, "unknown tool", "<|tool_call|>[{\"name\": \"launch_rocket\", \"arguments\": {}}]");

  // 13. Phi-4-mini.
  const std::string ph = "phi4";
  // Phi-4-mini prefixes its JSON list with the word functools.
  add(ph, "single", "functools[{\"name\": \"get_weather\", \"arguments\": {\"city\": \"Paris\"}}]", {{"get_weather", kParis}});
  add(ph, "two", "functools[{\"name\": \"get_weather\", \"arguments\": {\"city\": \"Oslo\"}}, {\"name\": \"list_dir\", \"arguments\": {}}]",
      {{"get_weather", kOslo}, {"list_dir", "{}"}});

  // The space before the marker is trimmed from the visible text.
  add(ph, "after prose on its line", "I'll list it: functools[{\"name\": \"list_dir\", \"arguments\": {}}]", {{"list_dir", "{}"}},
      "I'll list it:");
  // The word without a following list of calls is prose.
  shown(ph, "the word in prose", "Python's functools module has lru_cache; functools[0] is no call.");
  unknown(ph, "unknown tool", "functools[{\"name\": \"launch_rocket\", \"arguments\": {}}]");
  add(ph, "after think", "<think>ok</think>\nfunctools[{\"name\": \"list_dir\", \"arguments\": {}}]", {{"list_dir", "{}"}}, "", "ok");

  // 14. Functionary v3.1 / v3.2.
  const std::string fn = "functionary";
  // Functionary v3.1 places JSON arguments directly inside a function tag.
  add(fn, "v3.1", "<function=get_weather>{\"city\": \"Paris\"}</function>", {{"get_weather", kParis}});
  add(fn, "v3.1 file body", "<function=save_file>" + kSaveArgs + "</function>", {{"save_file", kSaveArgs}});
  add(fn, "v3.1 two after prose", "Both.\n<function=get_weather>{\"city\": \"Oslo\"}</function>\n<function=list_dir>{}</function>",
      {{"get_weather", kOslo}, {"list_dir", "{}"}}, "Both.");
  // std::string is needed because two string literals cannot be joined with +. The spaced JSON in
  // the reply must still equal the compact kSaveArgs.
  add(fn, "v3.2 file body", ">>>save_file\n" + std::string("{\"path\": \"a.txt\", \"content\": \"") + kBodyJson + "\"}",
      {{"save_file", kSaveArgs}});
  add(fn, "v3.2", ">>>get_weather\n{\"city\": \"Paris\"}", {{"get_weather", kParis}});
  // ">>>all" introduces text for the user; the next ">>>" line starts a call.
  add(fn, "v3.2 text then call", ">>>all\nLet me look.\n>>>get_weather\n{\"city\": \"Oslo\"}", {{"get_weather", kOslo}}, "Let me look.");
  add(fn, "v3.2 text only", ">>>all\nHello there.", {}, "Hello there.");
  // The next marker may follow text on the same line.
  add(fn, "v3.2 call after text on its line", ">>>all\nLet me look.>>>get_weather\n{\"city\": \"Oslo\"}", {{"get_weather", kOslo}},
      "Let me look.");
  // The first call may lack its ">>>" marker.
  add(fn, "v3.2 first call without its marker", "get_weather\n{\"city\": \"Paris\"}>>>list_dir\n{}",
      {{"get_weather", kParis}, {"list_dir", "{}"}});
  // The text channel name may also lack its marker.
  add(fn, "v3.2 text without its marker", "all\nHello there.", {}, "Hello there.");
  // An unmarked name not on offer leaves the reply as prose.
  shown(fn, "v3.2 a name not on offer", "launch_rocket\n{\"stage\": 1}");
  // A ">>>" prompt in prose is no call.
  shown(fn, "a prompt in prose", "At the prompt type >>> print(1)\nand see 1.");

  // 15. Gemma 4.
  const std::string gm = "gemma4";
  // Gemma quotes strings with the <|"|> token and leaves keys bare; days:3 is an integer.
  add(gm, "single", "<|tool_call>call:get_weather{city:<|\"|>Paris<|\"|>,days:3}<tool_call|>", {{"get_weather", kParis3}});
  // The thought channel feeds reasoning, keeping the line break that follows the channel name.
  add(gm, "thought then call",
      "<|channel>thought\nNeed weather.<channel|><|tool_call>call:get_weather{city:<|\"|>Oslo<|\"|>}<tool_call|>",
      {{"get_weather", kOslo}}, "", "\nNeed weather.");
  add(gm, "two after prose",
      "Sure.<|tool_call>call:get_weather{city:<|\"|>Paris<|\"|>}<tool_call|><|tool_call>call:list_dir{}<tool_call|>",
      {{"get_weather", kParis}, {"list_dir", "{}"}}, "Sure.");
  // The comma and braces inside the quoted city do not split it. The quoted "2" becomes the
  // integer 2 because days is an integer.
  add(gm, "string typed from the schema", "<|tool_call>call:get_weather{city:<|\"|>Rome, {Italy}<|\"|>,days:<|\"|>2<|\"|>}<tool_call|>",
      {{"get_weather", R"({"city":"Rome, {Italy}","days":2})"}});
  // The end token inside a quoted value is kept. The reply gives content before path, while the
  // expected JSON lists path first.
  add(gm, "arguments holding the end token", "<|tool_call>call:save_file{content:<|\"|>a <tool_call|> b<|\"|>,path:<|\"|>g.txt<|\"|>}<tool_call|>",
      {{"save_file", R"({"path":"g.txt","content":"a <tool_call|> b"})"}});
  // Unquoted nested values become JSON objects, arrays and a boolean.
  add(gm, "nested values", "<|tool_call>call:save_file{path:<|\"|>n.json<|\"|>,content:{a:[1,2],b:{c:true}}}<tool_call|>",
      {{"save_file", R"({"path":"n.json","content":{"a":[1,2],"b":{"c":true}}})"}});
  add(gm, "file body", "<|tool_call>call:save_file{content:<|\"|>" + kBody + "<|\"|>,path:<|\"|>a.txt<|\"|>}<tool_call|>",
      {{"save_file", kSaveArgs}});

  // The system's own "TOOL:" line.
  add("tool-line", "single", "TOOL:get_weather {\"city\": \"Paris\"}", {{"get_weather", kParis}});

  // Negatives: examples in code, explanations, comparisons.
  const std::string n = "negative";
  // Calls inside a fence are shown as written; nothing runs.
  add(n, "hermes in a fence",
      "Example:\n```\n<tool_call>\n{\"name\": \"get_weather\", \"arguments\": {\"city\": \"Paris\"}}\n</tool_call>\n```\nThat is all.",
      {}, "Example:\n```\n<tool_call>\n{\"name\": \"get_weather\", \"arguments\": {\"city\": \"Paris\"}}\n</tool_call>\n```\nThat is all.");
  add(n, "dsml in a fence",
      "```xml\n<｜DSML｜function_calls>\n<｜DSML｜invoke name=\"list_dir\">\n</｜DSML｜invoke>\n</｜DSML｜function_calls>\n```",
      {}, "```xml\n<｜DSML｜function_calls>\n<｜DSML｜invoke name=\"list_dir\">\n</｜DSML｜invoke>\n</｜DSML｜function_calls>\n```");
  // A tilde fence hides the system's TOOL: line too.
  shown(n, "tool line in a fence", "~~~\nTOOL:get_weather {\"city\": \"Paris\"}\n~~~");
  // A call in inline code stays text.
  shown(n, "inline code", "Write `<tool_call>{\"name\": \"list_dir\", \"arguments\": {}}</tool_call>` to list.");
  shown(n, "inline code of special tokens", "Kimi uses ``<|tool_calls_section_begin|>`` and harmony `<|call|>`.");
  shown(n, "explained tags", "Hermes models wrap calls in <tool_call> tags, Qwen3-Coder writes <function=name> blocks.");
  // Bare angle brackets and HTML tags make no call.
  shown(n, "comparison", "If a < b and c > d, then a<b.");
  shown(n, "html", "Use <b>bold</b> and <br/> here.");
  shown(n, "gemma in a fence", "```\n<|tool_call>call:list_dir{}<tool_call|>\n```");
  shown(n, "kimi explained in backticks", "Kimi writes `<|tool_call_begin|>functions.list_dir:0<|tool_call_argument_begin|>{}<|tool_call_end|>`.");
  shown(n, "mistral in a fence", "```\n[TOOL_CALLS]list_dir[ARGS]{}\n```");
  shown(n, "minimax in a fence", "```xml\n<minimax:tool_call>\n<invoke name=\"list_dir\">\n</invoke>\n</minimax:tool_call>\n```");
  shown(n, "harmony in a fence", "```\n<|channel|>commentary to=functions.list_dir <|constrain|>json<|message|>{}<|call|>\n```");
  // A JSON list of calls set inside prose stays text.
  shown(n, "JSON list of calls as an example after prose", "The list could be [{\"name\": \"list_dir\", \"arguments\": {}}] for one call.");
  shown(n, "talk only", "The weather in Paris is mild; no tool is needed.");
  // A call mentioned inside a think block makes nothing run; the mention stays in reasoning.
  add(n, "a think block that mentions a call", "<think>Maybe <tool_call>{\"name\": \"list_dir\"}</tool_call>? No.</think>It is fine.", {},
      "It is fine.", "Maybe <tool_call>{\"name\": \"list_dir\"}</tool_call>? No.");
  shown(n, "pythonic in a fence", "```python\n[get_weather(city=\"Paris\")]\n```");
  return c;
}

}  // namespace table

// The table is built on the first call to this function, through a function-local static, so every
// test reads the same vector.
inline const std::vector<DialectCase>& dialectCases() {
  static const std::vector<DialectCase> cases = table::build();
  return cases;
}

}  // namespace quorrin::agent::testing
