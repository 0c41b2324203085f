// Wires the phone-remote module into the main page: the remote panel, the status load
// at start-up, the state pull every 900 ms, the push after every render and the
// phone commands. The prompt stage supplies the wrapped pages, the scroll duration, the
// auto-scroll toggle and the deck upload through its actions (wrappedPages,
// currentScrollSeconds, toggleAutoScroll, syncDeckToRemote); until they answer, the raw
// prompt texts and the default duration stand in.
import { afterNextFrame, registerFeature } from "../shared/app.js";
import { hasBridge, invokeCommand } from "../shared/bridge.js";
import { buildPhoneAddress, showPhoneAddress } from "./phone-address.js";
import {
  buildRemotePanel,
  handleRemoteCommand,
  holdRemotePush,
  loadRemoteServerStatus,
  pullRemotePromptState,
  releaseRemotePush,
  syncRemotePromptState,
} from "./remote.js";

const remoteEls = {};
let addressEls = null;

function promptPages(app) {
  const wrapped = app.actions.wrappedPages();
  if (Array.isArray(wrapped)) return wrapped;
  if (Array.isArray(app.state.pages) && app.state.pages.every((p) => typeof p === "string"))
    return app.state.pages;
  return app.state.scriptPages.map((page) => String(page?.prompt ?? ""));
}

function totalPages(app) {
  const { state } = app;
  return Math.max(
    state.scriptPages.length,
    state.pages.length,
    Number(state.deckSlideCount) || 0,
    1,
  );
}

function init(app) {
  app.actions.handleRemoteCommand = (payload) =>
    handleRemoteCommand(payload, {
      logTimelineEvent: (type, detail, label) => app.actions.logTimelineEvent(type, detail, label),
      go: (delta) => app.actions.go(delta),
      toggleAutoScroll: () => app.actions.toggleAutoScroll(),
    });
}

let pushedScriptPages = null;
let pushQueued = false;

function pushPromptState(app) {
  pushedScriptPages = app.state.scriptPages;
  syncRemotePromptState({
    bridge: hasBridge(),
    invoke: invokeCommand,
    state: app.state,
    pages: promptPages(app),
    scriptPages: app.state.scriptPages,
    scrollSeconds: Number(app.actions.currentScrollSeconds() ?? 10),
    autoScroll: Boolean(app.state.auto),
  });
}

registerFeature({
  bind(app) {
    init(app);
    const panel = document.getElementById("remote-panel");
    const devicePath = document.getElementById("device-path");
    if (!panel || !devicePath) return;
    if (!document.querySelector("link[data-remote-panel]")) {
      const link = document.createElement("link");
      link.rel = "stylesheet";
      link.href = "/src/remote/remote.css";
      link.dataset.remotePanel = "1";
      document.head.append(link);
    }
    Object.assign(remoteEls, buildRemotePanel(panel, devicePath));
    addressEls = buildPhoneAddress(remoteEls.remoteUrl);
    remoteEls.remotePrev.addEventListener("click", () => app.actions.go(-1));
    remoteEls.remoteNext.addEventListener("click", () => app.actions.go(1));
  },
  start(app) {
    loadRemoteServerStatus({
      bridge: hasBridge(),
      invoke: invokeCommand,
      state: app.state,
      els: remoteEls,
      syncDeck: () => app.actions.syncDeckToRemote(),
    }).then((status) => {
      if (addressEls) showPhoneAddress(addressEls, status?.running ? status.url : "");
    });
  },
  render(app) {
    // Only the desktop app has a backend to push to; the wrapped pages are not worked
    // out for nothing in a browser.
    if (!hasBridge()) return;
    // New texts (an edit, a new script or deck) are pushed right after the frame that
    // shows them: wrapping and sending a long script's pages would make that frame
    // late, and the stage's size is read then without laying the page out again. The
    // page, rate and scrolling alone go at once.
    if (app.state.scriptPages === pushedScriptPages) pushPromptState(app);
    else if (!pushQueued) {
      pushQueued = true;
      holdRemotePush(app.state);
      afterNextFrame(() => {
        pushQueued = false;
        releaseRemotePush(app.state);
        pushPromptState(app);
      });
    }
  },
  remotePull(app) {
    pullRemotePromptState({
      bridge: hasBridge(),
      state: app.state,
      totalPages: () => totalPages(app),
      render: app.render,
    });
  },
});
