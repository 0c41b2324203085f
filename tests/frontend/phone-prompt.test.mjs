// The rules of the script shared by the phone remote and Fold Mode
// (src/remote/pages/phone-prompt.js), loaded as the pages load it: a classic script.
import test from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";

const SOURCE = readFileSync(
  new URL("../../src/remote/pages/phone-prompt.js", import.meta.url),
  "utf8",
);
const phone = vm.runInNewContext(`${SOURCE}\nphonePrompt;`, { URL, URLSearchParams });
const plain = (value) => JSON.parse(JSON.stringify(value));

function pageAt(address) {
  const url = new URL(address);
  return { origin: url.origin, pathname: url.pathname, search: url.search };
}

test("requests carry the token the page was opened with", () => {
  const cases = [
    // opened at, route, extra query items, expected request
    ["http://10.0.0.5:8080/r/abc123/", "/state", {}, "/r/abc123/state"],
    ["http://10.0.0.5:8080/r/abc123", "/command/NEXT", {}, "/r/abc123/command/NEXT"],
    ["http://10.0.0.5:8080/r/abc123/fold", "/slide/3.png", { v: 2 }, "/r/abc123/slide/3.png?v=2"],
    ["http://10.0.0.5:8080/?token=abc123", "/deck", {}, "/deck?token=abc123"],
    [
      "http://10.0.0.5:8080/pad?token=a%20b&x=1",
      "/slide/1.png",
      { v: 0 },
      "/slide/1.png?token=a+b&v=0",
    ],
    ["http://10.0.0.5:8080/r/abc123/?token=other", "/state", {}, "/r/abc123/state?token=other"],
    ["http://10.0.0.5:8080/", "/state", {}, "/state"],
    ["http://10.0.0.5:8080/rx/abc123/", "/state", {}, "/state"],
  ];
  for (const [opened, route, extra, expected] of cases) {
    assert.equal(phone.phonePaths(pageAt(opened))(route, extra), expected, opened);
  }
});

test("read-outs: reading rate and page meter", () => {
  for (const [wpm, rate] of [
    [170, 170],
    ["120", 120],
    [0, 145],
    [undefined, 145],
    ["fast", 145],
    [Infinity, 145],
  ]) {
    assert.equal(phone.readingRate(wpm), rate, String(wpm));
  }
  assert.equal(phone.DEFAULT_WPM, 145);
  const cases = [
    ["Page", { pageIndex: 1, pages: ["a", "b", "c", "d"] }, "Page 2 / 4"],
    ["Slide", { pageIndex: 2, pages: ["a"], slideCount: 10 }, "Slide 3 / 10"],
    ["Page", { pageIndex: 0 }, "Page 1 / 1"],
    ["Slide", { pageIndex: 0, pages: "not a list", slideCount: "x" }, "Slide 1 / 1"],
    [
      "Page",
      { pageIndex: 0, pages: ["a", "b"], voiceFollow: true },
      "Page 1 / 2 \u00b7 Following the voice",
    ],
    ["Page", { pageIndex: 0, pages: ["a", "b"], voiceFollow: false }, "Page 1 / 2"],
  ];
  for (const [word, state, text] of cases) assert.equal(phone.meterText(word, state), text);
});

test("auto-scroll: fractional steps at the reading rate, short pages move on after a hold", () => {
  const view = { rate: 145, scrollPos: 0, shortPageMs: 0 };
  // 145 wpm scrolls 145 / 2.2 px per second; a 16 ms frame moves about a pixel.
  let step = phone.scrollFrame(view, 16, 500, 0);
  assert.ok(Math.abs(step.scrollTop - (145 / 2.2) * 0.016) < 1e-9);
  assert.equal(step.next, false);
  // The element rounds its position; the kept fraction goes on from where it was.
  step = phone.scrollFrame(view, 16, 500, 1);
  assert.ok(Math.abs(step.scrollTop - (145 / 2.2) * 0.032) < 1e-9);
  // The reader scrolled by hand: scrolling goes on from there.
  step = phone.scrollFrame(view, 1000, 500, 200);
  assert.ok(Math.abs(step.scrollTop - (200 + 145 / 2.2)) < 1e-9);
  // Never past the end; a slow rate still moves at the least speed.
  assert.equal(phone.scrollFrame(view, 10000, 300, 300).scrollTop, 300);
  const slow = { rate: 20, scrollPos: 0, shortPageMs: 0 };
  assert.equal(phone.scrollFrame(slow, 1000, 500, 0).scrollTop, 38);

  // A page that does not scroll is held 2.6 s, then the next is asked for once.
  const short = { rate: 145, scrollPos: 0, shortPageMs: 0 };
  const nexts = [];
  for (let t = 0; t < 40; t++) nexts.push(phone.scrollFrame(short, 100, 4, 0).next);
  assert.deepEqual(
    nexts.flatMap((next, i) => (next ? [i] : [])),
    [26],
  );
  // Scrolling content resets the hold.
  short.shortPageMs = 2500;
  phone.scrollFrame(short, 16, 100, 0);
  assert.equal(short.shortPageMs, 0);
});

test("upload and command status lines", () => {
  assert.equal(
    phone.uploadRefusal({ type: "text/plain", name: "notes.txt" }),
    "Choose a PDF exported from Keynote or PowerPoint",
  );
  assert.equal(
    phone.uploadRefusal({ type: "", name: "deck.pdf" }),
    "Choose a PDF exported from Keynote or PowerPoint",
  );
  assert.equal(phone.uploadRefusal({ type: "application/pdf", name: "deck.pdf" }), "");
  assert.deepEqual(plain(phone.uploadHeaders({ name: "Q3 review & plan.pdf" })), {
    "Content-Type": "application/pdf",
    "X-File-Name": "Q3%20review%20%26%20plan.pdf",
  });
  assert.equal(phone.uploadHeaders({ name: "" })["X-File-Name"], "deck.pdf");

  const uploads = [
    [
      true,
      '{"ok":true,"message":"PDF converted to 10 slide images"}',
      "PDF converted to 10 slide images",
    ],
    [true, '{"ok":true}', "PDF loaded"],
    [true, "null", "PDF loaded"],
    [true, "not json", "PDF loaded"],
    [false, "PDF upload was empty.", "PDF upload was empty."],
    [false, "", "PDF load failed"],
  ];
  for (const [ok, text, status] of uploads)
    assert.equal(phone.uploadStatus(ok, text), status, text);
  // The page names the file: a refused one is said not to be loaded.
  const named = [
    [
      false,
      "Syntax Error: Couldn't read xref table",
      "notes.pdf",
      "Syntax Error: Couldn't read xref table \u2014 notes.pdf was not loaded.",
    ],
    [false, "", "", "PDF load failed \u2014 deck.pdf was not loaded."],
    [
      true,
      '{"message":"PDF converted to 2 slide images"}',
      "a.pdf",
      "PDF converted to 2 slide images",
    ],
  ];
  for (const [ok, text, name, status] of named)
    assert.equal(phone.uploadStatus(ok, text, name), status, text);

  assert.equal(phone.commandStatus("NEXT", true, "ok"), "NEXT sent");
  assert.equal(
    phone.commandStatus("PREV", false, "Unauthorized LumiVane remote request."),
    "Unauthorized LumiVane remote request.",
  );
  assert.equal(phone.commandStatus("PREV", false, ""), "Command failed");
});

test("an unchanged state is not downloaded again", async () => {
  const sent = [];
  let answers = [];
  const fetchFn = async (url, init) => {
    sent.push(init.headers["If-None-Match"]);
    const [status, tag, body] = answers.shift();
    return {
      status,
      ok: status === 200,
      headers: { get: (name) => (name === "ETag" ? tag : null) },
      json: async () => JSON.parse(body),
      text: async () => body,
    };
  };
  const memo = { tag: "", state: null };
  answers = [
    [200, '"t1"', '{"pageIndex":0}'],
    [304, '"t1"', ""],
    [200, '"t2"', '{"pageIndex":1}'],
  ];
  assert.deepEqual(plain(await phone.fetchState(fetchFn, "/state", memo)), { pageIndex: 0 });
  assert.deepEqual(plain(await phone.fetchState(fetchFn, "/state", memo)), { pageIndex: 0 });
  assert.deepEqual(plain(await phone.fetchState(fetchFn, "/state", memo)), { pageIndex: 1 });
  assert.deepEqual(sent, ['"0"', '"t1"', '"t1"']);
  // A server that gives no validator is simply asked again in full.
  answers = [
    [200, null, '{"pageIndex":2}'],
    [200, null, '{"pageIndex":2}'],
  ];
  const bare = { tag: "", state: null };
  await phone.fetchState(fetchFn, "/state", bare);
  await phone.fetchState(fetchFn, "/state", bare);
  assert.deepEqual(sent.slice(-2), ['"0"', '"0"']);
  answers = [[500, null, "broken"]];
  await assert.rejects(phone.fetchState(fetchFn, "/state", { tag: "", state: null }), /broken/);
});
