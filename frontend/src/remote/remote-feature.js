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

export const NEW_LINK_TEXT = "New phone link";
export const NEW_LINK_DONE =
  "New phone link made. Phones with the old address no longer reach LumiVane; open the new one.";

// Reads the server status and shows its address (at start and after a new link).
function showServerStatus(app) {
  return loadRemoteServerStatus({
    bridge: hasBridge(),
    invoke: invokeCommand,
    state: app.state,
    els: remoteEls,
    syncDeck: () => app.actions.syncDeckToRemote(),
  }).then((status) => {
    if (addressEls) showPhoneAddress(addressEls, status?.running ? status.url : "");
    if (remoteEls.newLink) remoteEls.newLink.hidden = !status?.running;
    return status;
  });
}

// The phone address stays the same from one start to the next; this replaces it, for
// when an address went where it should not.
async function newPhoneLink(app) {
  remoteEls.newLink.disabled = true;
  try {
    await invokeCommand("new_phone_link", {});
    await showServerStatus(app);
    app.setStatus(NEW_LINK_DONE);
  } catch (error) {
    app.setStatus(`Could not make a new phone link: ${error}`);
  } finally {
    remoteEls.newLink.disabled = false;
  }
}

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
    voiceFollow: Boolean(app.state.voiceFollow),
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
    remoteEls.newLink = document.createElement("button");
    remoteEls.newLink.type = "button";
    remoteEls.newLink.id = "new-phone-link";
    remoteEls.newLink.className = "remote__new-link";
    remoteEls.newLink.textContent = NEW_LINK_TEXT;
    remoteEls.newLink.title = "Make a new phone address; the old one stops working";
    remoteEls.newLink.hidden = true;
    remoteEls.newLink.addEventListener("click", () => newPhoneLink(app));
    remoteEls.remotePrev.parentElement?.append(remoteEls.newLink);
  },
  start(app) {
    showServerStatus(app);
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
