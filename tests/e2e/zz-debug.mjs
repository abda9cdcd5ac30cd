import { startSession } from "./harness.mjs";
import { send, chatRequests } from "./page.mjs";
const s = await startSession({ replies: [{ text: "第一轮的回答。" }] });
try {
  const { page } = s;
  await send(page, "问题 1");
  try {
    await page.getByText("第一轮的回答。").waitFor({ timeout: 30000 });
    console.log("ANSWER SEEN");
  } catch (e) {
    console.log("NOT SEEN");
  }
  await page.screenshot({ path: "/tmp/e2edbg/shot.png" });
  console.log(JSON.stringify(await chatRequests(s.fake)).slice(0, 500));
  console.log((await page.locator("body").innerText()).slice(0, 1500));
} finally {
  await s.close();
}
