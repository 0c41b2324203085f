// The phone address in the remote panel, made usable from the desktop: beside the link
// (which the desktop app opens in the system browser) a "Copy" button and a QR code of
// the address for a phone's camera. Both appear only while the server has an address.
import qrcode from "../../vendor/qrcode-generator/qrcode.mjs";

export const COPY_TEXT = "Copy";
export const COPIED_TEXT = "Copied";
export const COPY_FAILED_TEXT = "Copy failed";
export const QR_ALT = "QR code of the phone remote address";
const COPY_RESET_MS = 1600;

// The address as a GIF data address: byte mode, error correction M (a phone reads it
// from a screen at arm's length), each module `cell` pixels, a quiet zone of four modules.
export function qrDataUrl(text, cell = 4) {
  const code = qrcode(0, "M");
  code.addData(String(text), "Byte");
  code.make();
  return code.createDataURL(cell, cell * 4);
}

async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    // Older engines and pages without clipboard permission: the selection way.
    const field = document.createElement("textarea");
    field.value = text;
    field.setAttribute("readonly", "");
    field.style.position = "fixed";
    field.style.opacity = "0";
    document.body.append(field);
    field.select();
    try {
      return document.execCommand("copy");
    } catch {
      return false;
    } finally {
      field.remove();
    }
  }
}

// Adds the button and the code after the address link; returns what showPhoneAddress needs.
export function buildPhoneAddress(link) {
  const tools = document.createElement("div");
  tools.className = "remote__address";
  const copy = document.createElement("button");
  copy.type = "button";
  copy.className = "remote__copy";
  copy.textContent = COPY_TEXT;
  copy.hidden = true;
  const code = document.createElement("img");
  code.className = "remote__qr";
  code.alt = QR_ALT;
  code.hidden = true;
  tools.append(copy, code);
  link.after(tools);
  const els = { copy, code, url: "", timer: 0 };
  copy.addEventListener("click", async () => {
    if (!els.url) return;
    const ok = await copyText(els.url);
    copy.textContent = ok ? COPIED_TEXT : COPY_FAILED_TEXT;
    clearTimeout(els.timer);
    els.timer = setTimeout(() => {
      copy.textContent = COPY_TEXT;
    }, COPY_RESET_MS);
  });
  return els;
}

// `url`: the phone address, or empty when the server has none.
export function showPhoneAddress(els, url) {
  els.url = String(url ?? "");
  els.copy.hidden = !els.url;
  els.code.hidden = !els.url;
  if (els.url) els.code.src = qrDataUrl(els.url);
  else els.code.removeAttribute("src");
}
