// The page's stored records and the way back into a streamed turn after a
// reload.
#include "app/app.hpp"

namespace quorrin::app {

namespace {

// A failed load yields an empty PageData, and the caller's error, when given, is reported instead
// of the load's own. A successful load still carries the caller's error, so an import that failed
// returns the reloaded data alongside it.
WithError<PageData> with_problems(Result<PageData> loaded, std::optional<Error> error = std::nullopt) {
  if (!loaded) return {PageData{}, error ? error : std::optional<Error>(loaded.error())};
  return {std::move(*loaded), error};
}

}  // namespace

WithError<PageData> App::LoadPageData() { return with_problems(pages_.Load()); }

Status App::SavePageValue(const std::string& key, const Json& value) { return pages_.SaveValue(key, value); }

Status App::SaveConversations(const std::vector<std::string>& order, const std::vector<Json>& changed) {
  return pages_.SaveConversations(order, changed);
}

// The session rules are saved only when Forget reports that it removed something. The delete's own
// status is returned either way.
Status App::DeleteConversations(const std::vector<std::string>& ids) {
  Status st = pages_.DeleteConversations(ids);
  // A deleted conversation's allowances end with it.
  if (sessionRules_.Forget(ids)) persistSessionRules();
  return st;
}

WithError<PageData> App::ImportPageData(const std::map<std::string, Json>& values,
                                        const std::vector<Json>& conversations) {
  // The page is reloaded even after a failed import, so the caller sees whatever did land.
  Status st = pages_.Import(values, conversations);
  return with_problems(pages_.Load(), st ? std::nullopt : std::optional<Error>(st.error()));
}

StreamReplay App::ReplayStream(const std::string& id, int64_t after) { return journal_.Replay(id, after); }

// Await waits under the app context. When it gives no result, the page gets this fixed "error: "
// text in place of an answer.
std::string App::AwaitStream(const std::string& id) {
  if (auto result = journal_.Await(id, appContext())) return *result;
  return "error: 这一轮已不在运行，回答没有保留下来（程序可能重新启动过）";
}

}  // namespace quorrin::app
