// Follow my voice on the page, in headless Chromium with a stand-in bridge that hears
// nothing itself: the test sends the recogniser's events (voice-follow-words and
// voice-follow-state) as the backend would and checks what the stage does with them —
// the switch, the words the backend is given, the prompt easing onto the line read, the
// slide turning at the page's end, the status texts and the fixed-rate scroll offered
// when the place is lost.
import test from "node:test";
import assert from "node:assert/strict";
import { openFrontend } from "./lib/browser.mjs";
import { waitFor } from "./lib/desktop.mjs";

const BRIDGE = `(() => {
  const handlers = {};
  window.__calls = [];
  window.__hear = (name, payload) => (handlers[name] ?? []).forEach((h) => h({ payload }));
  window.__LUMIVANE__ = {
    label: "main",
    invoke: async (name, args) => {
      window.__calls.push([name, args]);
      if (name === "remote_server_status") return { running: false, url: "", bindAddr: "", message: "test" };
      return null;
    },
    listen: async (name, handler) => {
      (handlers[name] ??= []).push(handler);
      return () => {};
    },
    emit: async () => {},
    convertFileSrc: (p) => p,
  };
})();`;

const PAGES = [
  "One two three four five six seven eight nine ten eleven twelve thirteen fourteen " +
    "fifteen sixteen seventeen eighteen nineteen twenty apple banana cherry damson " +
    "elder fig grape hazel iris juniper kale lemon mango nectarine olive pear",
  "Quince raspberry strawberry tangerine",
];
const SCRIPT = PAGES.map((p, i) => `SLIDE ${i + 1}: Part ${i + 1}\n${p}`).join("\n");

const words = (text) => text.split(" ").map((word) => ({ word, startMs: 0, endMs: 0 }));

test("follow my voice on the stage, driven by the recogniser's events", async (t) => {
  const { server, browser, page } = await openFrontend(t, {
    bridge: BRIDGE,
    args: ["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream"],
  });
  await browser.goto(`${server.url}/index.html`);
  await waitFor(() => page.evaluate("!!window.__lumivaneApp"), { what: "boot" });
  await page.evaluate(`(() => {
    document.getElementById('splash-enter')?.click();
    const area = document.getElementById("script-text");
    area.value = ${JSON.stringify(SCRIPT)};
    area.dispatchEvent(new Event("input"));
  })()`);
  await waitFor(() => page.evaluate("window.__lumivaneApp.state.pages.length === 2"), {
    what: "script loaded",
  });
  const state = (expr) =>
    page.evaluate(`(() => { const s = window.__lumivaneApp.state; return ${expr}; })()`);
  const text = (id) => page.evaluate(`document.getElementById(${JSON.stringify(id)}).textContent`);
  const calls = (name) =>
    page.evaluate(
      `window.__calls.filter(([n]) => n === ${JSON.stringify(name)}).map(([, a]) => a)`,
    );

  // Auto-scroll running: following takes over from it.
  await page.evaluate("document.getElementById('auto-scroll').click()");
  await waitFor(() => state("s.auto"), { what: "auto-scroll" });
  await page.evaluate("document.getElementById('follow-voice').click()");
  await waitFor(async () => (await calls("voice_follow_start")).length === 1, {
    what: "voice_follow_start",
  });
  assert.equal(await state("s.auto"), false, "the fixed-rate scroll stops");
  assert.equal(await state("s.voiceFollow"), true);
  const [start] = await calls("voice_follow_start");
  assert.deepEqual(start.words, `${PAGES[0]} ${PAGES[1]}`.toLowerCase().split(" "));
  await waitFor(async () => (await calls("voice_follow_audio")).length > 2, {
    what: "sound sent to the recogniser",
  });
  await page.evaluate(`window.__hear("voice-follow-state", { listening: true, silenceMs: 0 })`);
  await waitFor(async () => (await text("follow-status-text")) === "Listening", {
    what: "Listening",
  });

  // Reading down the page: the line of the word read comes onto the reading line.
  const wrapped = await page.evaluate("window.__lumivaneApp.actions.wrappedPages()[0]");
  const lines = wrapped.split("\n");
  assert.ok(lines.length >= 4, `the page wraps to ${lines.length} lines`);
  const lineHeight = await page.evaluate(
    "parseFloat(getComputedStyle(document.getElementById('prompt-text')).lineHeight)",
  );
  const upTo = lines.slice(0, 3).join(" ");
  await page.evaluate(
    `window.__hear("voice-follow-words", { words: ${JSON.stringify(words(upTo.toLowerCase()))}, final: true, audioMs: 0 })`,
  );
  await waitFor(async () => Math.abs((await state("s.promptOffset")) - 2 * lineHeight) < 1, {
    what: "the third line on the reading line",
    timeout: 5000,
  });
  // The same words again (a repeat) leave it there.
  await page.evaluate(
    `window.__hear("voice-follow-words", { words: ${JSON.stringify(words(upTo.toLowerCase()))}, final: true, audioMs: 0 })`,
  );
  assert.ok(Math.abs((await state("s.promptOffset")) - 2 * lineHeight) < 1);

  // Silence, then speech that places nothing for eight seconds.
  await page.evaluate(`window.__hear("voice-follow-state", { listening: true, silenceMs: 3100 })`);
  await waitFor(async () => (await text("follow-status-text")) === "Waiting for you\u2026", {
    what: "waiting",
  });
  await page.evaluate(`window.__hear("voice-follow-state", { listening: true, silenceMs: 0 })`);
  await waitFor(
    async () =>
      (await text("follow-status-text")) === "Lost the place \u2014 read a line from the page",
    { what: "lost", timeout: 15000 },
  );
  assert.equal(await page.evaluate("document.getElementById('follow-fixed-pace').hidden"), false);

  // The rest of the page read: the slide turns and the backend gets the next page's words.
  await page.evaluate(
    `window.__hear("voice-follow-words", { words: ${JSON.stringify(words(lines.slice(3).join(" ").toLowerCase()))}, final: true, audioMs: 0 })`,
  );
  await waitFor(() => state("s.pageIndex === 1"), { what: "slide turned", timeout: 5000 });
  await waitFor(async () => (await calls("voice_follow_start")).length === 2, {
    what: "the next page's words",
  });
  assert.deepEqual((await calls("voice_follow_start"))[1].words, PAGES[1].toLowerCase().split(" "));
  // (the status is redrawn on the follow's next tick)
  await waitFor(async () => (await text("follow-status-text")) === "Listening", {
    what: "listening again once words are placed",
    timeout: 5000,
  });

  // Lost, and the presenter chooses the fixed rate.
  await page.evaluate(`window.__hear("voice-follow-state", { listening: true, silenceMs: 0 })`);
  await waitFor(
    async () => !(await page.evaluate("document.getElementById('follow-fixed-pace').hidden")),
    {
      what: "fixed-rate offer",
      timeout: 15000,
    },
  );
  await page.evaluate("document.getElementById('follow-fixed-pace').click()");
  await waitFor(() => state("s.auto && !s.voiceFollow"), { what: "auto-scroll instead" });
  assert.equal((await calls("voice_follow_stop")).length, 1);
  assert.equal(await page.evaluate("document.getElementById('follow-status').hidden"), true);
});
