// Persona operations and the persona text in the next request.
#include "app/persona.hpp"
#include "app_fixture.hpp"

namespace quorrin::app::test {
namespace {

class PersonasTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    start();
  }
  // Collects the "id" of each entry under "items" in list order, so comparing the vectors checks
  // position as well as membership.
  std::vector<std::string> ids(const Json& list) {
    std::vector<std::string> out;
    for (const auto& p : list["items"]) out.push_back(p["id"]);
    return out;
  }
  // Queues one plain "ok" reply, runs a turn on stream "p" that must end with an empty result, and
  // returns the content of the first message of the request the endpoint last saw. The tests treat
  // that message as the system prompt, and it exists only once configure() has built an agent.
  std::string next_system_prompt() {
    server_.enqueue(FakeReply::text("ok"));
    EXPECT_EQ(ask_async("p", "hi").get(), "");
    return server_.last_request().json["messages"][0]["content"].get<std::string>();
  }
};

TEST_F(PersonasTest, FirstStartListsTheBuiltins) {
  auto list = call("Personas").value;
  EXPECT_EQ(ids(list), (std::vector<std::string>{"mirelko", "engineer", "teacher", "reviewer"}));
  EXPECT_EQ(list["activeId"], "mirelko");
  // Listing the personas on first start reads the built-ins without writing a preferences file.
  EXPECT_FALSE(fs::exists(prefs_path()));
}

TEST_F(PersonasTest, SaveEditDeleteActivate) {
  // A name of only spaces counts as no name, so the save is rejected before anything is stored.
  auto r = call("SavePersona", Json::array({{{"name", "  "}}}));
  EXPECT_EQ(*r.rejection, "人设需要一个名字");

  // Name and prompt are stored trimmed. The new persona lands at index 4, after the four
  // built-ins, gets an id starting with "persona_" and becomes the active one.
  r = call("SavePersona", Json::array({{{"name", " Kim "}, {"prompt", " Be terse. "}, {"builtin", true}}}));
  ASSERT_TRUE(r.ok());
  const Json& added = r.value["items"][4];
  std::string id = added["id"];
  EXPECT_EQ(id.rfind("persona_", 0), 0u);
  EXPECT_EQ(added["name"], "Kim");
  EXPECT_EQ(added["prompt"], "Be terse.");
  EXPECT_EQ(r.value["activeId"], id);
  EXPECT_EQ(prefs_json()["personas"].size(), 5u) << "the whole list is stored, built-ins included";

  // An edited built-in keeps its place and its flag.
  r = call("SavePersona", Json::array({{{"id", "teacher"}, {"name", "Tutor"}, {"builtin", false}}}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value["items"][2]["name"], "Tutor");
  EXPECT_EQ(r.value["items"][2]["builtin"], true);
  // Editing a different persona leaves the active id on the one just added.
  EXPECT_EQ(r.value["activeId"], id);

  r = call("SetActivePersona", Json::array({"nope"}));
  EXPECT_EQ(*r.rejection, "未找到人设 \"nope\"");
  // The id is trimmed before lookup, so " engineer " finds "engineer".
  r = call("SetActivePersona", Json::array({" engineer "}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value["activeId"], "engineer");

  // Deleting the active built-in: the first remaining becomes active, and
  // the built-in comes back at the end.
  r = call("DeletePersona", Json::array({"engineer"}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value["activeId"], "mirelko");
  // Trace: "engineer" leaves position 1, the rest keep their order, the custom persona stays
  // fourth, and "engineer" is appended last; the active id falls to the first item, "mirelko".
  EXPECT_EQ(ids(r.value), (std::vector<std::string>{"mirelko", "teacher", "reviewer", id, "engineer"}));
  EXPECT_EQ(*call("DeletePersona", Json::array({" "})).rejection, "缺少人设 ID");
  EXPECT_EQ(*call("DeletePersona", Json::array({"ghost"})).rejection, "未找到人设 \"ghost\"");
}

TEST_F(PersonasTest, ActivePersonaShapesTheNextSystemPrompt) {
  configure();
  std::string mirelko = BuiltinPersonas()[0].Instruction();
  // rfind(x, 0) == 0 checks that the prompt starts with x.
  EXPECT_EQ(next_system_prompt().rfind(mirelko, 0), 0u) << "the default persona opens the prompt";

  ASSERT_TRUE(call("SetActivePersona", Json::array({"reviewer"})).ok());
  std::string sys = next_system_prompt();
  EXPECT_EQ(sys.rfind(BuiltinPersonas()[3].Instruction(), 0), 0u);

  ASSERT_TRUE(call("SavePersona", Json::array({{{"name", "Bare"}}})).ok());
  sys = next_system_prompt();
  // A persona with only a name set, in field order id, name, avatar, description, prompt, builtin;
  // its Instruction() text is the prefix the next prompt must carry.
  std::string bare = Persona{"", "Bare", "", "", "", false}.Instruction();
  EXPECT_EQ(sys.rfind(bare, 0), 0u);
  EXPECT_NE(bare.find("<persona>\nname: Bare\n</persona>\n\n"), std::string::npos);

  // A newly built agent gets the active persona too.
  configure();
  // configure() builds a fresh agent, and that agent still opens its prompt with the active
  // persona.
  EXPECT_EQ(next_system_prompt().rfind(bare, 0), 0u);
}

}  // namespace
}  // namespace quorrin::app::test
