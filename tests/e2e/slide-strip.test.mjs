// The slide strip in the real app under Xvfb, with the real pointer and keyboard (XTest
// through xdotool): a card clicked with the pointer chooses its slide and leaves no focus
// ring behind once the keyboard moves on; only the current card is marked.
import test from "node:test";
import assert from "node:assert/strict";
import { findWindow, windowGeometry, xdo, waitFor } from "./lib/desktop.mjs";
import { launchDesktop } from "./lib/launch.mjs";

const TALK = Array.from(
  { length: 6 },
  (_, i) => `SLIDE ${i + 1}: Topic ${i + 1}\nThe words to say on slide ${i + 1}.`,
).join("\n");

test(
  "a clicked strip card keeps no focus ring beside the current one",
  { timeout: 240000 },
  async (t) => {
    const { x, page } = await launchDesktop(t, { bootTimeout: 90000 });
    const evaluate = (fn, ...args) => page.evaluate(`(${fn})(...${JSON.stringify(args)})`);
    const until = (fn, what, ...args) =>
      waitFor(() => evaluate(fn, ...args), { what, timeout: 30000 });
    const win = await waitFor(() => findWindow(x.display, "^LumiVane$"), { what: "main window" });
    await evaluate((text) => {
      document.getElementById("splash-enter")?.click();
      const area = document.getElementById("script-text");
      area.value = text;
      area.dispatchEvent(new Event("input"));
    }, TALK);
    await until(() => document.querySelectorAll(".tp-strip__item").length === 6, "strip");
    await until(() => !document.getElementById("splash")?.checkVisibility?.(), "splash gone");

    // The third card, in the window's own coordinates (the menu bar sits above the page).
    const { height } = windowGeometry(x.display, win);
    const card = await evaluate(() => {
      const r = document.querySelector(".tp-strip__item[data-page='2']").getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2, inner: innerHeight };
    });
    const top = height - card.inner;
    xdo(x.display, "windowfocus", "--sync", win);
    xdo(
      x.display,
      "mousemove",
      "--window",
      win,
      "--sync",
      String(Math.round(card.x)),
      String(Math.round(card.y + top)),
    );
    xdo(x.display, "click", "1");
    await until(
      () => document.querySelector("[aria-current='true']")?.dataset.page === "2",
      "the clicked slide",
    );
    // The keyboard moves on: Right goes to the next slide.
    xdo(x.display, "key", "Right");
    await until(
      () => document.querySelector("[aria-current='true']")?.dataset.page === "3",
      "the next slide by key",
    );
    // The pointer leaves the strip: what stays marked is the keyboard's doing.
    xdo(x.display, "mousemove", "--window", win, "--sync", "5", String(height - 5));
    await until(() => !document.querySelector(".tp-strip__item:hover"), "the pointer gone");
    const view = await evaluate(() => {
      const cards = [...document.querySelectorAll(".tp-strip__item")];
      const look = (c) => {
        const s = getComputedStyle(c);
        return [s.outlineStyle, s.borderColor, s.boxShadow, s.backgroundColor].join(" | ");
      };
      const ringed = (c) =>
        c.matches(":focus-visible") ||
        (c.matches(":focus") && getComputedStyle(c).outlineStyle !== "none");
      return {
        current: cards
          .filter((c) => c.getAttribute("aria-current") === "true")
          .map((c) => c.dataset.page),
        ringed: cards.filter(ringed).map((c) => c.dataset.page),
        focused: cards.filter((c) => c.matches(":focus")).map((c) => c.dataset.page),
        // Every card but the current one looks the same.
        looks: [
          ...new Set(cards.filter((c) => c.getAttribute("aria-current") !== "true").map(look)),
        ],
      };
    });
    await page.screenshot("e2e-slide-strip-after-click.png");
    assert.deepEqual(view.current, ["3"]);
    assert.deepEqual(view.ringed, [], "a card shows a focus ring beside the current one");
    assert.deepEqual(view.focused, [], "the clicked card stayed focused");
    assert.equal(view.looks.length, 1, `cards other than the current one differ: ${view.looks}`);
  },
);
