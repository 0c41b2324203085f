import test from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";

import {
  DEVICE_PATH_NO_SERVER,
  DEVICE_PATH_READY,
  fallbackStageSuffix,
  handleRemoteCommand,
  holdRemotePush,
  loadRemoteServerStatus,
  localServerUrl,
  pullRemotePromptState,
  readyMessage,
  releaseRemotePush,
  remoteRoute,
  remoteSlideUrl,
  stageSuffixForRemote,
  syncDeckToRemote,
  syncRemotePromptState,
  updateDevicePathLinks,
} from "../../frontend/src/remote/remote.js";

const BASE = "http://192.168.1.20:49369/r/Tok_en-123/";
const LOCAL = "http://127.0.0.1:49369/r/Tok_en-123/";

test("remoteRoute keeps the token prefix and the base's query items", () => {
  const cases = [
    [BASE, "/state", "http://192.168.1.20:49369/r/Tok_en-123/state"],
    [BASE, "deck", "http://192.168.1.20:49369/r/Tok_en-123/deck"],
    ["http://10.0.0.2:5000/?token=abc", "/state", "http://10.0.0.2:5000/state?token=abc"],
    ["http://10.0.0.2:5000/r/t?x=1&y=2", "/pad", "http://10.0.0.2:5000/r/t/pad?x=1&y=2"],
    ["http://10.0.0.2:5000/other/path/", "/state", "http://10.0.0.2:5000/state"],
    ["", "/state", "#"],
    [undefined, "/state", "#"],
    ["not a url", "/state", "#"],
  ];
  for (const [base, route, expected] of cases)
    assert.equal(remoteRoute(base, route), expected, `${base} ${route}`);
});

test("fallbackStageSuffix is FNV-1a bits 16-23 and 8-15", () => {
  // FNV-1a("a") = 0xe40c292c; FNV-1a("foobar") = 0xbf9cf968
  assert.equal(fallbackStageSuffix("a"), "0C29");
  assert.equal(fallbackStageSuffix("foobar"), "9CF9");
  // Each code point contributes only its first UTF-16 unit.
  assert.equal(fallbackStageSuffix("\u{1F600}"), fallbackStageSuffix("\uD83D"));
});

test("stageSuffixForRemote matches the SHA-256 stage code, falls back, and handles empty", async () => {
  const digest = createHash("sha256").update(BASE).digest();
  const expected = digest.subarray(0, 2).toString("hex").toUpperCase();
  assert.equal(await stageSuffixForRemote(BASE), expected);
  assert.equal(await stageSuffixForRemote(`  ${BASE} `), expected);
  assert.equal(await stageSuffixForRemote("   "), "####");
  assert.equal(await stageSuffixForRemote(""), "####");
  const broken = {
    digest: async () => {
      throw new Error("no");
    },
  };
  assert.equal(await stageSuffixForRemote(BASE, broken), fallbackStageSuffix(BASE));
  assert.equal(await stageSuffixForRemote(BASE, null), fallbackStageSuffix(BASE));
});

function pushContext(overrides = {}) {
  const calls = [];
  const ctx = {
    bridge: true,
    invoke: async (name, args) => {
      calls.push({ name, args });
    },
    state: { pageIndex: 1, wpm: 150, remoteSignature: "" },
    pages: ["one\nwrapped", "two"],
    scriptPages: [
      { title: "Intro", cue: "smile", notes: "n1" },
      { title: "", cue: "", notes: "n2" },
    ],
    scrollSeconds: 12.3456,
    autoScroll: false,
    ...overrides,
  };
  return { ctx, calls };
}

test("syncRemotePromptState sends once per change and not for titles alone", async () => {
  const { ctx, calls } = pushContext();
  assert.equal(await syncRemotePromptState(ctx), true);
  assert.deepEqual(calls[0], {
    name: "update_remote_prompt_state",
    args: {
      pages: ["one\nwrapped", "two"],
      notes: ["n1", "n2"],
      titles: ["Intro", "Slide 2"],
      cues: ["smile", ""],
      pageIndex: 1,
      wpm: 150,
      scrollSeconds: 12.3456,
      autoScroll: false,
      voiceFollow: false,
    },
  });
  assert.equal(await syncRemotePromptState(ctx), false);
  ctx.scriptPages = [
    { title: "Renamed", cue: "", notes: "n1" },
    { title: "", cue: "", notes: "n2" },
  ];
  assert.equal(await syncRemotePromptState(ctx), false, "a title change alone is not pushed");
  ctx.scrollSeconds = 12.3512; // same after rounding to 2 decimals
  assert.equal(await syncRemotePromptState(ctx), false);
  ctx.state.pageIndex = 0;
  assert.equal(await syncRemotePromptState(ctx), true);
  assert.equal(calls.at(-1).args.titles[0], "Renamed");
  assert.equal(calls.length, 2);
});

test("syncRemotePromptState forgets the signature when the push fails, and is silent without a bridge", async () => {
  let fail = true;
  const { ctx } = pushContext({
    invoke: async () => {
      if (fail) throw "Remote prompt state is unavailable.";
    },
  });
  assert.equal(await syncRemotePromptState(ctx), false);
  assert.equal(ctx.state.remoteSignature, "");
  fail = false;
  assert.equal(await syncRemotePromptState(ctx), true);
  const { ctx: browser, calls } = pushContext({ bridge: false });
  assert.equal(await syncRemotePromptState(browser), false);
  assert.equal(calls.length, 0);
});

test("a push sends the texts only when they changed since the last accepted one", async () => {
  let fail = false;
  const { ctx, calls } = pushContext({
    invoke: async (name, args) => {
      calls.push({ name, args });
      if (fail) throw "Remote prompt state is unavailable.";
    },
  });
  const position = {
    pageIndex: 1,
    wpm: 150,
    scrollSeconds: 12.3456,
    autoScroll: false,
    voiceFollow: false,
  };
  const steps = [
    // [what changes, the command expected (null: nothing sent)]
    [() => {}, "update_remote_prompt_state"],
    [() => (ctx.state.pageIndex = 0), "update_remote_prompt_position"],
    [() => (ctx.autoScroll = true), "update_remote_prompt_position"],
    [() => (ctx.voiceFollow = true), "update_remote_prompt_position"],
    [() => (ctx.voiceFollow = false), "update_remote_prompt_position"],
    [() => (ctx.pages = ["one\nwrapped", "two!"]), "update_remote_prompt_state"],
    [() => (ctx.pages = [...ctx.pages]), null], // the same texts in a new list
    [
      () => (ctx.scriptPages = [{ notes: "n1" }, { notes: "n2 changed" }]),
      "update_remote_prompt_state",
    ],
    [() => (ctx.scriptPages = [{ title: "T", notes: "n1" }, { notes: "n2 changed" }]), null],
    [() => (ctx.state.pageIndex = 1), "update_remote_prompt_state"], // the new title travels
    [() => ((fail = true), (ctx.state.pageIndex = 0)), "update_remote_prompt_position"],
    [() => (fail = false), "update_remote_prompt_state"], // after a failure: everything again
  ];
  for (const [i, [change, expected]] of steps.entries()) {
    const before = calls.length;
    change();
    await syncRemotePromptState(ctx);
    assert.equal(calls[before]?.name ?? null, expected, `step ${i}`);
    if (expected === "update_remote_prompt_position") {
      assert.deepEqual(Object.keys(calls[before].args), Object.keys(position), `step ${i}`);
      assert.equal(calls[before].args.pageIndex, ctx.state.pageIndex);
      assert.equal(calls[before].args.voiceFollow, Boolean(ctx.voiceFollow), `step ${i}`);
    }
  }
  assert.deepEqual(calls.at(-1).args.titles, ["T", "Slide 2"]);
});

const answer = (status, body, headers = {}) => ({
  ok: status >= 200 && status < 300,
  status,
  headers: { get: (name) => headers[name] ?? null },
  json: async () => JSON.parse(body),
  text: async () => body,
});

test("pullRemotePromptState adopts the phone's page and the deck", async () => {
  const cases = [
    { remote: { pageIndex: 3, deckLoaded: false }, before: 1, total: 5, after: 3, rendered: 1 },
    { remote: { pageIndex: 9, deckLoaded: false }, before: 1, total: 5, after: 4, rendered: 1 },
    { remote: { pageIndex: 1, deckLoaded: false }, before: 1, total: 5, after: 1, rendered: 0 },
    { remote: { pageIndex: 2.5, deckLoaded: false }, before: 1, total: 5, after: 1, rendered: 0 },
    {
      remote: { pageIndex: 0, deckLoaded: true, slideCount: 7 },
      before: 0,
      total: 7,
      after: 0,
      rendered: 0,
      slides: 7,
    },
    {
      remote: { pageIndex: 0, deckLoaded: true, slideCount: 0 },
      before: 0,
      total: 3,
      after: 0,
      rendered: 0,
      slides: 3,
    },
  ];
  for (const c of cases) {
    const state = {
      remoteUrl: BASE,
      pageIndex: c.before,
      deckSlideCount: 3,
      deckRemoteUploaded: false,
    };
    let rendered = 0;
    let asked = "";
    await pullRemotePromptState({
      bridge: true,
      fetchFn: async (url) => {
        asked = url;
        return answer(200, JSON.stringify(c.remote));
      },
      state,
      totalPages: () => c.total,
      render: () => {
        rendered += 1;
      },
    });
    assert.equal(asked, `${LOCAL}state`);
    assert.equal(state.pageIndex, c.after, JSON.stringify(c));
    assert.equal(rendered, c.rendered, JSON.stringify(c));
    if (c.slides) {
      assert.equal(state.deckSlideCount, c.slides);
      assert.equal(state.deckRemoteUploaded, true);
      assert.equal(state.deckServerBaseUrl, LOCAL);
    }
  }
  // Failures are silent.
  const state = { remoteUrl: BASE, pageIndex: 1 };
  for (const fetchFn of [
    async () => {
      throw new TypeError("Failed to fetch");
    },
    async () => answer(200, "{bad"),
  ]) {
    await pullRemotePromptState({
      bridge: true,
      fetchFn,
      state,
      totalPages: () => 5,
      render: () => assert.fail(),
    });
  }
  assert.equal(state.pageIndex, 1);
});

test("the desktop's pull names the validator it holds and skips an unchanged state", async () => {
  const state = { remoteUrl: BASE, pageIndex: 0 };
  const sent = [];
  const answers = [
    answer(200, '{"pageIndex":1}', { ETag: '"a"' }),
    answer(304, ""),
    answer(200, '{"pageIndex":2}', { ETag: '"b"' }),
  ];
  let rendered = 0;
  for (const reply of answers)
    await pullRemotePromptState({
      bridge: true,
      fetchFn: async (url, init) => {
        sent.push(init?.headers?.["If-None-Match"]);
        return {
          ...reply,
          json: async () => {
            if (reply.status === 304) assert.fail("a 304 has no document to read");
            return reply.json();
          },
        };
      },
      state,
      totalPages: () => 5,
      render: () => (rendered += 1),
    });
  assert.deepEqual(sent, ['"0"', '"a"', '"a"']);
  assert.equal(state.pageIndex, 2);
  assert.equal(rendered, 2);
  assert.equal(state.remoteStateTag, '"b"');
});

test("a pull that overlaps a push keeps the desktop's newer page", async () => {
  const state = { remoteUrl: BASE, pageIndex: 2, wpm: 145, remoteSignature: "" };
  let releasePull;
  const pulled = pullRemotePromptState({
    bridge: true,
    fetchFn: () =>
      new Promise((resolve) => {
        releasePull = () => resolve(answer(200, '{"pageIndex":2}'));
      }),
    state,
    totalPages: () => 3,
    render: () => assert.fail("the stale page was adopted"),
  });
  // The presenter moves back while the pull is on its way; the push goes out.
  state.pageIndex = 1;
  let finishPush;
  const pushed = syncRemotePromptState({
    bridge: true,
    invoke: () =>
      new Promise((resolve) => {
        finishPush = resolve;
      }),
    state,
    pages: ["a", "b", "c"],
    scriptPages: [{}, {}, {}],
    scrollSeconds: 5,
    autoScroll: false,
  });
  // No pull starts while the push is under way.
  let asked = false;
  await pullRemotePromptState({
    bridge: true,
    fetchFn: async () => {
      asked = true;
      return answer(200, "{}");
    },
    state,
    totalPages: () => 3,
    render: () => {},
  });
  assert.equal(asked, false);
  releasePull();
  assert.equal(await pulled, false);
  finishPush();
  assert.equal(await pushed, true);
  assert.equal(state.pageIndex, 1);
  // Once it is done, pulls adopt the phone's moves again.
  let rendered = 0;
  await pullRemotePromptState({
    bridge: true,
    fetchFn: async () => answer(200, '{"pageIndex":0}'),
    state,
    totalPages: () => 3,
    render: () => {
      rendered += 1;
    },
  });
  assert.equal(state.pageIndex, 0);
  assert.equal(rendered, 1);
});

test("handleRemoteCommand is case-insensitive and logs every command", () => {
  const log = [];
  const moves = [];
  let toggles = 0;
  const deps = {
    logTimelineEvent: (type, detail, label) => log.push([type, detail, label]),
    go: (d) => moves.push(d),
    toggleAutoScroll: () => {
      toggles += 1;
    },
  };
  for (const payload of ["next", "PREV", "Scroll", "jump", null])
    handleRemoteCommand(payload, deps);
  assert.deepEqual(moves, [1, -1]);
  assert.equal(toggles, 1);
  assert.deepEqual(
    log.map((e) => e[2]),
    ["NEXT", "PREV", "SCROLL", "JUMP", ""],
  );
  assert.deepEqual(log[0], ["remote", { command: "NEXT" }, "NEXT"]);
});

function deckContext(fetchFn, overrides = {}) {
  const status = [];
  const counters = { remap: 0, clamp: 0, render: 0 };
  const ctx = {
    fetchFn,
    state: {
      deckFile: { bytes: "pdf" },
      deckName: "Q3 plan é.pdf",
      deckRemoteUploaded: false,
      remoteUrl: BASE,
      deckSlideCount: 0,
      ...overrides,
    },
    remap: () => {
      counters.remap += 1;
    },
    clampPage: () => {
      counters.clamp += 1;
    },
    render: () => {
      counters.render += 1;
    },
    setDeckStatus: (t) => status.push(t),
  };
  return { ctx, status, counters };
}

test("a push put off until after a frame keeps pulls from adopting the older page", async () => {
  // A new script went to page 1; its push waits for the frame that shows it.
  const state = { remoteUrl: BASE, pageIndex: 0, wpm: 145, remoteSignature: "" };
  let releasePull;
  const pulled = pullRemotePromptState({
    bridge: true,
    fetchFn: () =>
      new Promise((resolve) => {
        releasePull = () => resolve(answer(200, '{"pageIndex":5}'));
      }),
    state,
    totalPages: () => 9,
    render: () => assert.fail("the stale page was adopted"),
  });
  holdRemotePush(state);
  // Neither the pull under way nor one that starts now takes the server's page 6.
  let asked = false;
  await pullRemotePromptState({
    bridge: true,
    fetchFn: async () => {
      asked = true;
      return answer(200, '{"pageIndex":5}');
    },
    state,
    totalPages: () => 9,
    render: () => assert.fail("the stale page was adopted"),
  });
  assert.equal(asked, false);
  releasePull();
  assert.equal(await pulled, false);
  assert.equal(state.pageIndex, 0);
  // The push goes: the hold ends where the push begins.
  releaseRemotePush(state);
  let sent = null;
  assert.equal(
    await syncRemotePromptState({
      bridge: true,
      invoke: async (name, args) => {
        sent = [name, args.pageIndex];
      },
      state,
      pages: ["a"],
      scriptPages: [{}],
      scrollSeconds: 5,
      autoScroll: false,
    }),
    true,
  );
  assert.deepEqual(sent, ["update_remote_prompt_state", 0]);
  assert.equal(state.remotePushesInFlight, 0);
});

test("syncDeckToRemote uploads once with the encoded name and adopts the answer", async () => {
  const requests = [];
  const { ctx, status, counters } = deckContext(async (url, init) => {
    requests.push({ url, init });
    return answer(200, '{"ok":true,"slideCount":12,"message":"PDF converted to 12 slide images"}');
  });
  assert.equal(await syncDeckToRemote(ctx), true);
  assert.equal(requests[0].url, `${LOCAL}deck`);
  assert.equal(requests[0].init.method, "POST");
  assert.deepEqual(requests[0].init.headers, {
    "Content-Type": "application/pdf",
    "X-File-Name": "Q3%20plan%20%C3%A9.pdf",
  });
  assert.equal(requests[0].init.body, ctx.state.deckFile);
  assert.equal(ctx.state.deckSlideCount, 12);
  assert.equal(ctx.state.deckServerBaseUrl, LOCAL);
  assert.deepEqual(counters, { remap: 1, clamp: 1, render: 1 });
  assert.deepEqual(status, [
    "Q3 plan é.pdf converted to 12 slide images for LumiVane and phone/DeX.",
  ]);
  assert.equal(await syncDeckToRemote(ctx), false, "already uploaded");
  assert.equal(requests.length, 1);
});

test("syncDeckToRemote reports refusals and network failures and stays pending", async () => {
  const { ctx, status } = deckContext(
    async () => answer(500, "The PDF did not produce any slide images."),
    { deckName: "" },
  );
  let sentName = "";
  ctx.fetchFn = async (url, init) => {
    sentName = init.headers["X-File-Name"];
    return answer(500, "The PDF did not produce any slide images.");
  };
  assert.equal(await syncDeckToRemote(ctx), false);
  assert.equal(sentName, "deck.pdf");
  assert.deepEqual(status, [
    "PDF conversion failed: Error: The PDF did not produce any slide images.",
  ]);
  assert.equal(ctx.state.deckRemoteUploaded, false);
  ctx.fetchFn = async () => {
    throw new TypeError("Failed to fetch");
  };
  await syncDeckToRemote(ctx);
  assert.equal(status.at(-1), "PDF conversion failed: TypeError: Failed to fetch");
  // Nothing happens without a deck or without a server address.
  let asked = false;
  const { ctx: none } = deckContext(
    async () => {
      asked = true;
    },
    { remoteUrl: "" },
  );
  assert.equal(await syncDeckToRemote(none), false);
  assert.equal(asked, false);
});

function fakeEls() {
  const el = () => ({
    textContent: "",
    attrs: {},
    setAttribute(k, v) {
      this.attrs[k] = v;
    },
    removeAttribute(k) {
      delete this.attrs[k];
    },
  });
  const step = () => ({
    active: false,
    classList: {
      toggle(name, on) {
        step.last = name;
        this.owner.active = on;
      },
    },
  });
  const steps = [step(), step(), step()];
  for (const s of steps) s.classList.owner = s;
  return {
    remoteJoinCode: el(),
    remoteUrl: el(),
    remoteMessage: el(),
    devicePathSteps: steps,
    devicePathMessage: el(),
  };
}

test("loadRemoteServerStatus: running, not running and browser mode", async () => {
  const running = {
    running: true,
    url: BASE,
    bindAddr: "0.0.0.0:49369",
    message: "Phone remote server is running.",
  };
  const els = fakeEls();
  const state = {};
  let synced = 0;
  await loadRemoteServerStatus({
    bridge: true,
    invoke: async () => running,
    state,
    els,
    syncDeck: async () => {
      synced += 1;
    },
  });
  const code = `LV-${createHash("sha256").update(BASE).digest().subarray(0, 2).toString("hex").toUpperCase()}`;
  assert.equal(els.remoteJoinCode.textContent, code);
  assert.equal(els.remoteUrl.textContent, BASE);
  assert.equal(els.remoteUrl.attrs.href, BASE);
  assert.equal(els.remoteMessage.textContent, readyMessage(code));
  assert.equal(state.remoteUrl, BASE);
  assert.equal(state.deckServerBaseUrl, LOCAL);
  assert.equal(state.remoteServerUrl, LOCAL);
  assert.equal(synced, 1);
  assert.ok(els.devicePathSteps.every((s) => s.active));
  assert.equal(els.devicePathMessage.textContent, DEVICE_PATH_READY);

  const down = fakeEls();
  await loadRemoteServerStatus({
    bridge: true,
    invoke: async () => ({
      running: false,
      url: "",
      bindAddr: "",
      message: "Could not start phone remote server: boom",
    }),
    state: {},
    els: down,
    syncDeck: () => assert.fail(),
  });
  assert.equal(down.remoteJoinCode.textContent, "LV-####");
  assert.equal(down.remoteUrl.textContent, "Phone remote unavailable");
  assert.equal(down.remoteUrl.attrs.href, undefined);
  assert.equal(down.remoteMessage.textContent, "Could not start phone remote server: boom");
  assert.ok(down.devicePathSteps.every((s) => !s.active));
  assert.equal(down.devicePathMessage.textContent, DEVICE_PATH_NO_SERVER);

  const browser = fakeEls();
  await loadRemoteServerStatus({
    bridge: false,
    invoke: () => assert.fail(),
    state: {},
    els: browser,
  });
  assert.equal(
    browser.remoteMessage.textContent,
    "The browser preview cannot host the native phone remote.",
  );
  assert.equal(browser.remoteUrl.attrs.href, undefined);
  assert.ok(browser.remoteUrl.textContent.includes("desktop app"));
});

test("the desktop talks to its own server through loopback", () => {
  assert.equal(localServerUrl(BASE), LOCAL);
  assert.equal(
    localServerUrl("http://10.0.0.2:5000/?token=abc"),
    "http://127.0.0.1:5000/?token=abc",
  );
  assert.equal(localServerUrl("nonsense"), "");
});

test("updateDevicePathLinks and slide picture addresses", () => {
  const els = fakeEls();
  updateDevicePathLinks(BASE, els);
  assert.ok(els.devicePathSteps.every((s) => s.active));
  updateDevicePathLinks("", els);
  assert.ok(els.devicePathSteps.every((s) => !s.active));
  assert.equal(remoteSlideUrl(BASE, 3), `${BASE}slide/3.png?v=3`);
});
