// The prompt and slide of the phone pages that show both (the remote and Fold Mode):
// the shared state polled from the desktop, Prev/Next, the phone's own auto-scroll and
// the PDF upload. The build inlines this file into each page, which then starts it
// with its own words:
//   phonePrompt.start({ PAGE_WORD, POLL_MS, WAITING, UPLOADING })
// The rules (addresses under the token, read-outs, the scroll step, upload checks) take
// and return plain values so that node can test them.
const phonePrompt = (() => {
  const DEFAULT_WPM = 145;
  const LEAST_SPEED = 38; // px per second
  const SHORT_PAGE_MS = 2600;

  // Addresses of the server's routes as this page was opened: under "/r/{token}" or
  // with the "token" query item, so every request passes the server's check.
  function phonePaths(location) {
    const pageToken = new URLSearchParams(location.search).get("token") || "";
    const prefixMatch = location.pathname.match(/^\/r\/[^/]+/);
    const pathPrefix = prefixMatch ? prefixMatch[0] : "";
    return function secureUrl(path, extra = {}) {
      const url = new URL(pathPrefix + path, location.origin);
      if (pageToken) url.searchParams.set("token", pageToken);
      for (const [key, value] of Object.entries(extra)) url.searchParams.set(key, String(value));
      return url.pathname + url.search;
    };
  }

  function readingRate(wpm) {
    const value = Number(wpm);
    return value && Number.isFinite(value) ? value : DEFAULT_WPM;
  }

  function meterText(word, state) {
    const pages = Array.isArray(state.pages) ? state.pages.length : 0;
    const total = Math.max(pages, Number(state.slideCount) || 0, 1);
    const meter = `${word} ${Number(state.pageIndex) + 1} / ${total}`;
    // The desktop's prompt follows the presenter's voice (its pages turn with the reading).
    return state.voiceFollow === true ? `${meter} \u00b7 Following the voice` : meter;
  }

  // One animation frame of auto-scroll. `view` keeps the fractional position (a
  // frame's step can be less than a pixel) and how long a page too short to scroll
  // has been shown. Answers where the prompt scrolls to, or whether to move on.
  function scrollFrame(view, elapsed, range, scrollTop) {
    if (range > 4) {
      view.shortPageMs = 0;
      if (Math.abs(scrollTop - view.scrollPos) > 2) view.scrollPos = scrollTop;
      const speed = Math.max(view.rate / 2.2, LEAST_SPEED);
      view.scrollPos = Math.min(range, view.scrollPos + (speed * elapsed) / 1000);
      return { scrollTop: view.scrollPos, next: false };
    }
    view.shortPageMs += elapsed;
    if (view.shortPageMs > SHORT_PAGE_MS) {
      view.shortPageMs = 0;
      return { next: true };
    }
    return { next: false };
  }

  // Why a chosen file is not sent, or '' when it is a PDF.
  function uploadRefusal(file) {
    return file.type !== "application/pdf"
      ? "Choose a PDF exported from Keynote or PowerPoint"
      : "";
  }

  function uploadHeaders(file) {
    return {
      "Content-Type": "application/pdf",
      "X-File-Name": file.name ? encodeURIComponent(file.name) : "deck.pdf",
    };
  }

  // The status line after the server answered an upload. A refused file is named as
  // not loaded (the deck shown before stays).
  function uploadStatus(ok, text, name) {
    if (!ok) {
      const reason = text || "PDF load failed";
      return name === undefined ? reason : `${reason} \u2014 ${name || "deck.pdf"} was not loaded.`;
    }
    let message = "";
    try {
      message = JSON.parse(text).message;
    } catch {
      message = "";
    }
    return message || "PDF loaded";
  }

  // Fetches the state, naming the validator of the copy already held: while the state
  // is unchanged the server answers 304 without the document and the copy is reused.
  // memo { tag, state } is kept between polls.
  async function fetchState(fetchFn, url, memo) {
    const response = await fetchFn(url, {
      cache: "no-store",
      headers: { "If-None-Match": memo.state ? memo.tag : '"0"' },
    });
    if (response.status === 304 && memo.state) return memo.state;
    if (!response.ok) throw new Error(await response.text());
    const state = await response.json();
    memo.tag = response.headers?.get?.("ETag") || "";
    memo.state = memo.tag ? state : null;
    return state;
  }

  function commandStatus(command, ok, text) {
    return ok ? `${command} sent` : text || "Command failed";
  }

  function start({ PAGE_WORD, POLL_MS, WAITING, UPLOADING }) {
    const secureUrl = phonePaths(location);
    const el = (id) => document.getElementById(id);
    const els = {
      meter: el("meter"),
      pdf: el("pdf"),
      slide: el("slide"),
      empty: el("slide-empty"),
      prompt: el("prompt"),
      status: el("status"),
      prev: el("prev"),
      scroll: el("scroll"),
      next: el("next"),
    };

    const view = {
      lastPageIndex: -1,
      rate: DEFAULT_WPM,
      serverAutoScroll: false,
      localAutoScroll: false,
      lastFrame: 0,
      shortPageMs: 0,
      lastSlideUrl: "",
      scrollPos: 0,
    };

    const setStatus = (text) => {
      els.status.textContent = text;
    };
    const scrolling = () => view.serverAutoScroll || view.localAutoScroll;
    const relabel = () => {
      els.scroll.textContent = scrolling() ? "Pause" : "Scroll";
    };
    const resetTimers = () => {
      view.lastFrame = 0;
      view.shortPageMs = 0;
    };

    function apply(state) {
      view.rate = readingRate(state.wpm);
      view.serverAutoScroll = Boolean(state.autoScroll);
      els.prompt.textContent = state.pageText || "Paste a script into LumiVane on the Mac.";
      els.meter.textContent = meterText(PAGE_WORD, state);
      if (!state.deckLoaded || !state.deckUrl) {
        els.slide.hidden = true;
        els.empty.hidden = false;
      } else {
        const src = secureUrl(state.deckUrl, { v: state.pageIndex });
        if (src !== view.lastSlideUrl) {
          view.lastSlideUrl = src;
          els.slide.src = src;
        }
        els.slide.hidden = false;
        els.empty.hidden = true;
      }
      if (state.pageIndex !== view.lastPageIndex) {
        view.lastPageIndex = state.pageIndex;
        els.prompt.scrollTop = 0;
        view.scrollPos = 0;
        resetTimers();
      }
      relabel();
    }

    const stateMemo = { tag: "", state: null };

    async function poll() {
      try {
        apply(await fetchState(fetch, secureUrl("/state"), stateMemo));
      } catch {
        setStatus(WAITING);
      }
    }

    async function sendCommand(command) {
      setStatus(`${command}...`);
      try {
        const response = await fetch(secureUrl(`/command/${command}`), { method: "POST" });
        setStatus(commandStatus(command, response.ok, await response.text()));
      } catch {
        setStatus("Connection failed");
      }
      poll();
    }

    async function uploadDeck(file) {
      if (!file) return;
      const refusal = uploadRefusal(file);
      if (refusal) {
        setStatus(refusal);
        return;
      }
      setStatus(UPLOADING);
      try {
        const response = await fetch(secureUrl("/deck"), {
          method: "POST",
          headers: uploadHeaders(file),
          body: file,
        });
        setStatus(uploadStatus(response.ok, await response.text(), file.name));
      } catch {
        setStatus("PDF upload failed");
      }
      poll();
    }

    function frame(now) {
      const elapsed = view.lastFrame ? now - view.lastFrame : 0;
      view.lastFrame = now;
      if (scrolling()) {
        const step = scrollFrame(
          view,
          elapsed,
          els.prompt.scrollHeight - els.prompt.clientHeight,
          els.prompt.scrollTop,
        );
        if (step.scrollTop !== undefined) els.prompt.scrollTop = step.scrollTop;
        if (step.next) sendCommand("NEXT");
      }
      requestAnimationFrame(frame);
    }

    els.prev.addEventListener("click", () => sendCommand("PREV"));
    els.next.addEventListener("click", () => sendCommand("NEXT"));
    els.scroll.addEventListener("click", () => {
      view.localAutoScroll = !view.localAutoScroll;
      view.lastFrame = 0;
      relabel();
    });
    els.pdf.addEventListener("change", () => {
      const file = els.pdf.files && els.pdf.files[0];
      els.pdf.value = "";
      uploadDeck(file);
    });

    poll();
    setInterval(poll, POLL_MS);
    requestAnimationFrame(frame);
    return { secureUrl };
  }

  return {
    DEFAULT_WPM,
    phonePaths,
    readingRate,
    meterText,
    scrollFrame,
    uploadRefusal,
    uploadHeaders,
    uploadStatus,
    fetchState,
    commandStatus,
    start,
  };
})();
