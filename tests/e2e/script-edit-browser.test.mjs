// Editing the script box on the main page (headless Chromium, a stand-in desktop bridge
// that records what the page pushes to the phone remote): after every edit the stage,
// the slide strip, the timings and the pushed pages are those of the new text, however
// much of the old text the page still remembers.
import test from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { serveFrontend, startChromium } from "./lib/browser.mjs";
import { waitFor } from "./lib/desktop.mjs";

const BRIDGE = `window.__pushes = [];
window.__LUMIVANE__ = {
  label: "main",
  invoke: async (name, args) => {
    if (name === "update_remote_prompt_state") window.__pushes.push(JSON.parse(JSON.stringify(args)));
    // A push of the page alone keeps the texts the server holds.
    if (name === "update_remote_prompt_position")
      window.__pushes.push({ ...window.__pushes.at(-1), ...JSON.parse(JSON.stringify(args)) });
    if (name === "remote_server_status") return { running: false, url: "", bindAddr: "", message: "test" };
    return null;
  },
  listen: async () => () => {},
  emit: async () => {},
  convertFileSrc: (p) => p,
};`;

const words = (n, word) => Array.from({ length: n }, () => word).join(" ");

// The main page with the bridge above and the script `text` loaded from `name`.txt.
async function pageWithScript(t, name, text) {
  const server = await serveFrontend();
  const browser = await startChromium();
  const dir = mkdtempSync(path.join(tmpdir(), "lumivane-edit-test-"));
  t.after(async () => {
    await browser.stop();
    server.close();
    rmSync(dir, { recursive: true, force: true });
  });
  const { page } = browser;
  await page.send("Page.addScriptToEvaluateOnNewDocument", { source: BRIDGE });
  await browser.goto(`${server.url}/index.html`);
  const file = path.join(dir, `${name}.txt`);
  writeFileSync(file, text);
  await browser.chooseFiles("#script-file", [file]);
  await waitFor(
    () =>
      page.evaluate(
        `document.getElementById('script-status').textContent.startsWith(${JSON.stringify(name)})`,
      ),
    { what: "script load" },
  );
  return page;
}

test(
  "script box edits redraw the stage, strip, timings and phone pages",
  { timeout: 120000 },
  async (t) => {
    const page = await pageWithScript(
      t,
      "talk",
      [1, 2, 3].map((n) => `SLIDE ${n}: Part ${n}\n${words(30 * n, `w${n}`)}`).join("\n"),
    );

    const edit = (value) =>
      page.evaluate(`(() => {
      const box = document.getElementById("script-text");
      box.value = ${JSON.stringify(value)};
      box.dispatchEvent(new Event("input", { bubbles: true }));
    })()`);
    const look = () =>
      page.evaluate(`(async () => {
      // The page is drawn again once it is idle after the edit.
      await new Promise((r) => requestIdleCallback(r, { timeout: 1000 }));
      await new Promise((r) => setTimeout(r, 50));
      const all = (s) => [...document.querySelectorAll(s)].map((e) => e.textContent);
      const app = window.__lumivaneApp;
      const wrapped = app.actions.wrappedPages();
      const last = window.__pushes.at(-1);
      return {
        meter: document.getElementById("page-meter").textContent,
        words: document.getElementById("word-meter").textContent,
        deck: document.getElementById("deck-time").textContent,
        titles: all(".tp-strip__title"),
        excerpts: all(".tp-strip__excerpt").map((e) => e.split(" ")[0]),
        times: all(".tp-strip__time"),
        current: [...document.querySelectorAll(".tp-strip__item--current")].map((e) => e.dataset.page),
        ariaCurrent: document.querySelectorAll("[aria-current]").length,
        prompt: document.getElementById("prompt-text").textContent,
        pushedPages: last.pages,
        pushedIndex: last.pageIndex,
        wrapped,
        stagePrompt: wrapped[app.state.pageIndex],
      };
    })()`);

    // Each case: the new box text, the page to be on, and what the page then shows.
    const cases = [
      {
        text: `${words(30, "a")}\n\n${words(60, "b")}\n\n${words(90, "c")}`,
        go: 1,
        expect: {
          meter: "Page 2 / 3",
          words: "60 words",
          deck: "Total ~1:14 \u2022 Remaining ~1:02",
          titles: ["Slide 1", "Slide 2", "Slide 3"],
          excerpts: ["a", "b", "c"],
          times: ["~0:12", "~0:25", "~0:37"],
        },
      },
      {
        // one word more on page 2 only
        text: `${words(30, "a")}\n\n${words(61, "b")}\n\n${words(90, "c")}`,
        go: 0,
        expect: {
          meter: "Page 2 / 3",
          words: "61 words",
          deck: "Total ~1:14 \u2022 Remaining ~1:02",
          titles: ["Slide 1", "Slide 2", "Slide 3"],
          excerpts: ["a", "b", "c"],
          times: ["~0:12", "~0:25", "~0:37"],
        },
      },
      {
        // the last page goes away: the page is clamped and its button removed
        text: `${words(30, "a")}\n\n${words(61, "b")}`,
        go: 1,
        expect: {
          meter: "Page 2 / 2",
          words: "61 words",
          deck: "Total ~0:37 \u2022 Remaining ~0:25",
          titles: ["Slide 1", "Slide 2"],
          excerpts: ["a", "b"],
          times: ["~0:12", "~0:25"],
        },
      },
      {
        // pages come back with new words in the first
        text: `Title: Open\n${words(5, "z")}\n\n${words(61, "b")}\n\n${words(90, "c")}\n\n${words(3, "d")}`,
        go: -1,
        expect: {
          meter: "Page 1 / 4",
          words: "5 words",
          deck: "Total ~1:22 \u2022 Remaining ~1:22",
          titles: ["Open", "Slide 2", "Slide 3", "Slide 4"],
          excerpts: ["z", "b", "c", "d"],
          times: ["~0:10", "~0:25", "~0:37", "~0:10"],
        },
      },
    ];
    for (const { text, go, expect } of cases) {
      await edit(text);
      if (go) await page.evaluate(`window.__lumivaneApp.actions.go(${go})`);
      const seen = await look();
      for (const [key, value] of Object.entries(expect))
        assert.deepEqual(seen[key], value, `${key} after editing to ${text.slice(0, 30)}…`);
      const index = Number(seen.meter.split(" ")[1]) - 1;
      assert.deepEqual(seen.current, [String(index)]);
      assert.equal(seen.ariaCurrent, 1);
      assert.equal(seen.prompt, seen.stagePrompt);
      assert.deepEqual(seen.pushedPages, seen.wrapped);
      assert.equal(seen.pushedIndex, index);
      // The wrapped pages are the texts' words, line-broken.
      const pages = text.split("\n\n").map((b) => b.replace(/^Title: .*\n/, ""));
      assert.deepEqual(
        seen.wrapped.map((w) => w.replace(/\n/g, " ")),
        pages,
      );
      assert.ok(seen.wrapped[2] === undefined || seen.wrapped[2].includes("\n"), "long pages wrap");
    }
  },
);

test(
  "a long script is edited one page box at a time, with real keystrokes",
  { timeout: 120000 },
  async (t) => {
    // 60 slides of 200 words: more than one box holds.
    const slides = Array.from(
      { length: 60 },
      (_, i) => `SLIDE ${i + 1}: Part ${i + 1}\nCue: breathe ${i + 1}\n${words(200, `w${i + 1}`)}`,
    );
    const page = await pageWithScript(t, "long", slides.join("\n\n"));
    const boxes = () =>
      page.evaluate(`(() => {
        const pages = document.getElementById("script-pages");
        return {
          single: !document.getElementById("script-text").hidden,
          shown: !pages.hidden,
          texts: [...pages.children].map((b) => b.value),
          heights: [...pages.children].map((b) => b.offsetHeight >= b.scrollHeight),
        };
      })()`);
    const before = await boxes();
    assert.deepEqual([before.single, before.shown], [false, true]);
    assert.equal(before.texts.length, 60);
    assert.ok(before.texts[6].startsWith("SLIDE 7: Part 7\nCue: breathe 7\nw7 w7"));
    assert.ok(before.heights.every(Boolean), "every box shows its whole text");

    // Typed into slide 7's box: the 7th page changes, nothing else does.
    await page.evaluate(`(() => {
      const box = document.getElementById("script-pages").children[6];
      box.focus();
      box.setSelectionRange(box.value.length, box.value.length);
    })()`);
    await page.send("Input.insertText", { text: " added" });
    const pushed = (i) =>
      page.evaluate(
        `(() => { const p = window.__pushes.at(-1)?.pages?.[${i}]; return p && p.replace(/\\n/g, " "); })()`,
      );
    await waitFor(async () => (await pushed(6))?.endsWith("w7 added"), {
      what: "the edit pushed to the phone",
    });
    const app = (expr) =>
      page.evaluate(`(() => { const s = window.__lumivaneApp.state; return ${expr}; })()`);
    assert.equal(await app("s.pages.length"), 60);
    assert.deepEqual(await app("[s.scriptPages[6].title, s.scriptPages[6].cue]"), [
      "Part 7",
      "breathe 7",
    ]);
    assert.ok((await app("s.pages[6]")).endsWith("w7 added"));
    assert.ok((await app("s.pages[5]")).endsWith("w6"));
    await page.evaluate("window.__lumivaneApp.actions.go(6)");
    await waitFor(
      () =>
        page.evaluate(
          "document.getElementById('prompt-text').textContent.replace(/\\n/g, ' ').endsWith('w7 added')",
        ),
      { what: "the stage shows the edit" },
    );

    // A new header typed into a box makes a new page after it.
    await page.send("Input.insertText", { text: "\n\nSLIDE 8: Inserted\nnew words here" });
    await waitFor(() => app("s.pages.length === 61"), { what: "a page more" });
    assert.deepEqual(await app("s.scriptPages.slice(6, 9).map((p) => p.title)"), [
      "Part 7",
      "Inserted",
      "Part 8",
    ]);
    const after = await boxes();
    assert.ok(after.heights[6], "the grown box shows its whole text");
  },
);
