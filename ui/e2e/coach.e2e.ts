import type { Page } from "@playwright/test";
import { test as base, expect, problemJson, type FrontendOptions } from "./frontend";
import { chatAnswer, startLocalServer, type LocalServer } from "./fixtures/localServer";
import { clickAndSeeCopyMark, goTo, openApp, screenshotBothThemes, settingsFile } from "./fixtures/pages";

const answerText = [
  "思路：前缀和，复杂度 $\\mathcal{O}(n)$。",
  "",
  "$$S_r - S_{l-1} = \\sum_{i=l}^{r} a_i$$",
  "",
  "```cpp",
  "#include <iostream>",
  "int main() { return 0; }",
  "```",
].join("\n");

const unauthorised = JSON.stringify({ error: { message: "Incorrect API key provided", type: "invalid_request_error" } });

const test = base.extend<{ chat: LocalServer }>({
  chat: async ({}, use) => {
    const chat = await startLocalServer((request) => {
      const asked = JSON.parse(request.body) as { messages: { content: string }[] };
      return asked.messages.at(-1)!.content.includes("坏的密钥") ? { status: 401, body: unauthorised } : chatAnswer(answerText);
    });
    await use(chat);
    await chat.close();
  },
  frontendOptions: async ({ chat }, use) => {
    const options: FrontendOptions = {
      dataFiles: {
        "settings.json": settingsFile({ aiBaseUrl: `${chat.origin}/v1`, aiApiKey: "test-key", aiModel: "coach-model" }),
        "problems.json": JSON.stringify([problemJson({ id: "P1001", title: "A+B Problem", timeLimitMs: 1000, memoryLimitKb: 131072 })]),
      },
    };
    await use(options);
  },
});

test.use({ extraHTTPHeaders: { "Accept-Encoding": "gzip" } });

type SentBody = { model: string; messages: { role: string; content: string }[] };
const sentBodies = (chat: LocalServer) => chat.seen.map((r) => JSON.parse(r.body) as SentBody);

async function openCoach(page: Page, url: string) {
  await openApp(page, url);
  await goTo(page, "AI 竞赛教练");
  await expect(page.getByTestId("coach-message")).toHaveCount(1);
  await expect(page.getByTestId("coach-message").first()).toContainText("你好！我是你的 AI 竞赛教练");
}

async function ask(page: Page, text: string) {
  await page.getByTestId("coach-input").fill(text);
  await page.getByTestId("coach-input").press("Enter");
}

test("a typed question goes out with the problem's context and the answer shows its code block", async ({ page, frontend, chat }) => {
  await openCoach(page, frontend.url);
  await expect(page.getByTestId("coach-model")).toHaveText("coach-model");
  await expect(page.getByTestId("coach-send")).toBeDisabled();
  await ask(page, "  这题怎么做？  ");
  await expect(page.getByTestId("coach-input")).toHaveValue("");
  const messages = page.getByTestId("coach-message");
  await expect(messages).toHaveCount(3);
  await expect(messages.nth(1)).toHaveAttribute("data-role", "user");
  await expect(messages.nth(1)).toContainText("【当前题目上下文: P1001 - A+B Problem】");

  expect(chat.seen).toHaveLength(1);
  expect(chat.seen[0].path).toBe("/v1/chat/completions");
  expect(chat.seen[0].headers.authorization).toBe("Bearer test-key");
  const [body] = sentBodies(chat);
  expect(body.model).toBe("coach-model");
  expect(body.messages.map((m) => m.role)).toStrictEqual(["system", "assistant", "user"]);
  expect(body.messages[0].content.split("\n")).toHaveLength(3);
  expect(body.messages[1].content.startsWith("👋 你好！我是你的 **AI 竞赛教练**。")).toBe(true);
  expect(body.messages[2].content).toBe("【当前题目上下文: P1001 - A+B Problem】\n\n这题怎么做？");

  const answer = messages.nth(2);
  // The one-line formula between double dollars stands as display math.
  await expect(answer.locator(".katex")).toHaveCount(2);
  await expect(answer.locator(".katex-display")).toHaveCount(1);
  const block = answer.getByTestId("coach-code-block");
  await expect(block).toContainText("C++");
  await expect(block.locator("pre")).toHaveText("#include <iostream>\nint main() { return 0; }");
  await clickAndSeeCopyMark(block.getByTestId("coach-code-copy"));

  // A quick prompt names the problem itself and goes without the prefix.
  await page.getByTestId("coach-quick").first().click();
  await expect(messages).toHaveCount(5);
  expect(sentBodies(chat)[1].messages.at(-1)!.content).toBe(
    "请针对当前题目 P1001 (A+B Problem)，给出分阶段算法思路提示（不要直接提供完整 AC 代码）：",
  );
  expect(sentBodies(chat)[1].messages).toHaveLength(5);
  await screenshotBothThemes(page, test.info(), "coach-answer");
});

test("an error answer shows the back end's text verbatim and goes along with the next question", async ({ page, frontend, chat }) => {
  await openCoach(page, frontend.url);
  await ask(page, "坏的密钥");
  const messages = page.getByTestId("coach-message");
  await expect(messages).toHaveCount(3);
  const shown = `❌ 请求出错: AI API returned error: ${unauthorised}\n\n请前往「设置」检查你的 AI API Key 和 Base URL 是否有效。`;
  await expect(messages.nth(2)).toContainText(`AI API returned error: ${unauthorised}`);
  await expect(messages.nth(2)).toContainText("请前往「设置」检查你的 AI API Key 和 Base URL 是否有效。");

  await ask(page, "再试一次");
  await expect(messages).toHaveCount(5);
  const next = sentBodies(chat)[1].messages;
  expect(next[3]).toStrictEqual({ role: "assistant", content: shown });

  await page.getByTestId("coach-clear").click();
  await expect(messages).toHaveCount(1);
  await expect(messages.first()).toHaveText("对话已重置。请问有什么算法问题需要探讨？");
});

test("while a contest runs the coach is locked, and it comes back with its conversation", async ({ page, frontend }) => {
  await openCoach(page, frontend.url);
  await ask(page, "第一个问题");
  await expect(page.getByTestId("coach-message")).toHaveCount(3);
  await page.evaluate(() => window.__veltrinStoreProbe!.state().setContestEndTime(Date.now() + 3_600_000));
  await expect(page.getByTestId("coach-locked")).toContainText("比赛模式进行中 · AI 教练已锁定");
  await expect(page.getByTestId("coach-view")).toHaveCount(0);
  await screenshotBothThemes(page, test.info(), "coach-locked");
  await page.evaluate(() => window.__veltrinStoreProbe!.state().setContestEndTime(null));
  await expect(page.getByTestId("coach-message")).toHaveCount(3);
});
