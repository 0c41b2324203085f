// The four phone pages in headless Chromium against a running phone server. Started by
// the remote test suite (tests/remote), which runs the server, pushes a prompt of three
// pages and plays the desktop: a NEXT or PREV it receives moves the shared page.
// Environment: REMOTE_ORIGIN (http://127.0.0.1:PORT), REMOTE_TOKEN, PDF_PATH (10 pages),
// TEXT_PATH (a plain-text file). Exits non-zero with the failed check on stderr.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

const ARTIFACTS = path.resolve(new URL("../../test-artifacts", import.meta.url).pathname);
mkdirSync(ARTIFACTS, { recursive: true });

const origin = process.env.REMOTE_ORIGIN;
const token = process.env.REMOTE_TOKEN;
const prefix = `/r/${token}`;

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
  ],
});

async function openPage(path) {
  const page = await browser.newPage({ viewport: { width: 412, height: 915 } });
  const requests = [];
  page.on("request", (r) => requests.push({ method: r.method(), url: r.url() }));
  page.on("response", (r) => {
    const entry = requests.find((q) => q.url === r.url() && q.status === undefined);
    if (entry) entry.status = r.status();
  });
  page.on("pageerror", (e) => {
    throw e;
  });
  await page.goto(origin + path);
  return { page, requests };
}

const text = (page, selector) => page.locator(selector).textContent();
const waitText = (page, selector, expected) =>
  page
    .waitForFunction(
      ([s, e]) => document.querySelector(s)?.textContent === e,
      [selector, expected],
      { timeout: 30000 },
    )
    .catch(async () => {
      throw new Error(`${selector}: expected "${expected}", saw "${await text(page, selector)}"`);
    });

try {
  // Opened under the token prefix: shows the pushed prompt and posts under the prefix.
  {
    const { page, requests } = await openPage(`${prefix}/`);
    await waitText(page, "#meter", "Page 2 / 4");
    await waitText(page, "#prompt", "Second page\nof the script");
    assert.equal(await page.locator("#audience-link").getAttribute("href"), `${prefix}/audience`);
    assert.equal(await page.locator("#slide").isHidden(), true);
    await page.click("#next");
    await waitText(page, "#status", "NEXT sent");
    assert.ok(
      requests.some((r) => r.method === "POST" && r.url === `${origin}${prefix}/command/NEXT`),
      JSON.stringify(requests.slice(-4)),
    );
    await waitText(page, "#meter", "Page 3 / 4");
    await waitText(page, "#prompt", "Third page");

    // A file that is not a PDF never reaches the server.
    await page.setInputFiles("#pdf", process.env.TEXT_PATH);
    await waitText(page, "#status", "Choose a PDF exported from Keynote or PowerPoint");
    assert.ok(!requests.some((r) => r.url.includes("/deck")), "a non-PDF was uploaded");

    // A real PDF through the picker comes back as slide images.
    await page.setInputFiles("#pdf", process.env.PDF_PATH);
    await waitText(page, "#status", "PDF converted to 10 slide images");
    const upload = requests.find((r) => r.url.includes("/deck"));
    assert.equal(upload.url, `${origin}${prefix}/deck`);
    await waitText(page, "#meter", "Page 3 / 10");
    await page.waitForFunction(
      () => {
        const img = document.querySelector("#slide");
        return !img.hidden && img.complete && img.naturalWidth > 0;
      },
      null,
      { timeout: 30000 },
    );
    assert.equal(await page.locator("#slide").getAttribute("src"), `${prefix}/slide/3.png?v=2`);
    assert.equal(await page.locator("#slide-empty").isHidden(), true);

    // A text file named .pdf is refused: the deck stays, and the status says so.
    const junk = path.join(mkdtempSync(path.join(tmpdir(), "lumivane-phone-")), "notes.pdf");
    writeFileSync(junk, "just some notes\n");
    await page.setInputFiles("#pdf", junk);
    await waitText(page, "#status", "The file is not a PDF. \u2014 notes.pdf was not loaded.");
    await waitText(page, "#meter", "Page 3 / 10");
    assert.equal(await page.locator("#slide").getAttribute("src"), `${prefix}/slide/3.png?v=2`);

    // Polling an unchanged state: after the first full answer the server says 304.
    const polls = () => requests.filter((r) => r.url === `${origin}${prefix}/state`);
    const seen = polls().length;
    await page.waitForFunction(() => true, null, { timeout: 100 });
    await new Promise((r) => setTimeout(r, 2000));
    const later = polls()
      .slice(seen)
      .filter((r) => r.status !== undefined);
    assert.ok(later.length >= 2, JSON.stringify(later));
    assert.ok(
      later.every((r) => r.status === 304),
      JSON.stringify(later.map((r) => r.status)),
    );
    await waitText(page, "#prompt", "Third page");
    await page.screenshot({ path: path.join(ARTIFACTS, "phone-remote.png") });
    await page.close();
  }

  // On a phone-sized screen the status line and the buttons sit below the prompt, never
  // over its text, however far the prompt is scrolled.
  {
    const { page } = await openPage(`${prefix}/`);
    await page.setViewportSize({ width: 390, height: 844 });
    await waitText(page, "#meter", "Page 3 / 10");
    await waitText(page, "#status", "Ready");
    const boxes = await page.evaluate(() => {
      const box = (id) => document.getElementById(id).getBoundingClientRect().toJSON();
      const prompt = document.getElementById("prompt");
      prompt.scrollTop = prompt.scrollHeight;
      return { prompt: box("prompt"), status: box("status"), prev: box("prev") };
    });
    for (const name of ["status", "prev"]) {
      assert.ok(
        boxes[name].top >= boxes.prompt.bottom - 1,
        `${name} ${JSON.stringify(boxes[name])} overlaps the prompt ${JSON.stringify(boxes.prompt)}`,
      );
      assert.ok(boxes[name].bottom <= 844 + 1, `${name} is below the screen`);
    }
    assert.ok(boxes.prompt.height >= 150, `prompt only ${boxes.prompt.height} px tall`);
    await page.screenshot({ path: path.join(ARTIFACTS, "phone-remote-390x844.png") });
    await page.close();
  }

  // Opened with the token query: posts to the bare route with the same query item.
  {
    const { page, requests } = await openPage(`/?token=${token}`);
    await waitText(page, "#meter", "Page 3 / 10");
    assert.equal(await page.locator("#pad-link").getAttribute("href"), `/pad?token=${token}`);
    await page.click("#prev");
    await waitText(page, "#status", "PREV sent");
    assert.ok(
      requests.some(
        (r) => r.method === "POST" && r.url === `${origin}/command/PREV?token=${token}`,
      ),
      JSON.stringify(requests.slice(-4)),
    );
    await waitText(page, "#meter", "Page 2 / 10");
    await page.waitForFunction(
      () =>
        document
          .querySelector("#slide")
          .getAttribute("src")
          ?.endsWith(
            "/slide/2.png?token=" + new URLSearchParams(location.search).get("token") + "&v=1",
          ),
      null,
      { timeout: 30000 },
    );
    await page.close();
  }

  // Audience, Pad and Fold follow the same state.
  {
    const { page } = await openPage(`${prefix}/audience`);
    await waitText(page, "#badge", "Slide 2 / 10");
    await page.waitForFunction(() => document.querySelector("#slide").naturalWidth > 0, null, {
      timeout: 30000,
    });
    await page.close();
  }
  {
    const { page, requests } = await openPage(`${prefix}/pad`);
    await waitText(page, "#meter", "Slide 2 / 10");
    // Its polls of the unchanged state after the first are answered 304 as well.
    await new Promise((r) => setTimeout(r, 1800));
    const polls = requests.filter((r) => r.url === `${origin}${prefix}/state` && r.status);
    assert.ok(polls.length >= 2, JSON.stringify(polls));
    assert.deepEqual(
      polls.slice(1).map((r) => r.status),
      polls.slice(1).map(() => 304),
    );
    await waitText(page, "#meter", "Slide 2 / 10");
    await page.click("#scroll");
    await waitText(page, "#scroll", "Pause Scroll");
    await waitText(page, "#status", "Use presenter view for prompt scrolling");
    await page.close();
  }
  {
    const { page } = await openPage(`${prefix}/fold`);
    await page.setViewportSize({ width: 1100, height: 700 });
    await waitText(page, "#meter", "Slide 2 / 10");
    await waitText(page, "#prompt", "Second page\nof the script");
    await page.waitForFunction(() => document.querySelector("#slide").naturalWidth > 0, null, {
      timeout: 30000,
    });
    await page.screenshot({ path: path.join(ARTIFACTS, "phone-fold.png") });
    await page.close();
  }
  // Local auto-scroll: short pages advance by themselves after about 2.6 s; a long page
  // scrolls and, once at its end, stays there.
  {
    const { page, requests } = await openPage(`${prefix}/`);
    await waitText(page, "#meter", "Page 2 / 10");
    const nexts = () => requests.filter((r) => r.url.includes("/command/NEXT")).length;
    const started = Date.now();
    await page.click("#scroll");
    await waitText(page, "#scroll", "Pause");
    await page.waitForFunction(
      () => document.querySelector("#meter").textContent === "Page 3 / 10",
      null,
      { timeout: 20000 },
    );
    const firstAdvance = Date.now() - started;
    assert.ok(firstAdvance >= 2400, `short page advanced after ${firstAdvance} ms`);
    await page.waitForFunction(
      () => document.querySelector("#meter").textContent === "Page 4 / 10",
      null,
      { timeout: 20000 },
    );
    assert.equal(nexts(), 2);
    const range = await page.evaluate(() => {
      const p = document.querySelector("#prompt");
      return p.scrollHeight - p.clientHeight;
    });
    assert.ok(range > 4, `long page range ${range}`);
    const top0 = await page.evaluate(() => document.querySelector("#prompt").scrollTop);
    await page.waitForTimeout(1000);
    const top1 = await page.evaluate(() => document.querySelector("#prompt").scrollTop);
    assert.ok(top1 - top0 >= 30, `scrolled ${top1 - top0} px in 1 s`);
    await page.evaluate((r) => {
      document.querySelector("#prompt").scrollTop = r - 10;
    }, range);
    await page.waitForTimeout(3500);
    const end = await page.evaluate(() => document.querySelector("#prompt").scrollTop);
    assert.ok(Math.abs(end - range) <= 1, `stopped at ${end} of ${range}`);
    assert.equal(nexts(), 2, "a long page at its end does not advance");
    await page.click("#scroll");
    await waitText(page, "#scroll", "Scroll");
    await page.close();
  }

  // A wrong token gets no page.
  {
    const { page } = await openPage(`/r/not-the-token/pad`);
    assert.match(await page.content(), /Unauthorized LumiVane remote request\./);
    await page.close();
  }
  console.log("remote pages: all checks passed");
} catch (error) {
  console.error(error?.stack ?? String(error));
  process.exitCode = 1;
} finally {
  await browser.close();
}
