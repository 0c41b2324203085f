// The settings dialog's narration key section without the page: what the status line
// says, and the refresh, save and clear steps. The key only passes through: the field
// is emptied after every successful save or clear.

export const DEFAULT_KEY_TEXTS = {
  checking: "Checking Keychain...",
  saving: "Saving narration key to macOS Keychain...",
  removing: "Removing narration key from macOS Keychain...",
  savedStatus: "Narration key is saved in macOS Keychain.",
};

export const BROWSER_KEY_STATUS = "Narration key storage is available in the macOS desktop app.";

// { text, good } for the status line.
export function keyStatusView(status, texts = DEFAULT_KEY_TEXTS) {
  const configured = Boolean(status?.configured);
  const message = typeof status?.message === "string" && status.message ? status.message : "";
  return {
    text: message || (configured ? texts.savedStatus : "No narration key is saved."),
    good: configured,
  };
}

// io: { invoke | null, texts, field: { value }, show({ text, good }), setBusy(which, busy) }
export async function refreshKeyStatus(io) {
  if (!io.invoke) {
    io.show(keyStatusView({ configured: false, message: BROWSER_KEY_STATUS }, io.texts));
    return;
  }
  try {
    io.show(keyStatusView(await io.invoke("openai_api_key_status", {}), io.texts));
  } catch (error) {
    io.show({ text: String(error || "") || "Could not read narration key status.", good: false });
  }
}

export async function saveKey(io) {
  if (!io.invoke) return refreshKeyStatus(io);
  const apiKey = String(io.field.value ?? "").trim();
  if (!apiKey) {
    io.show({ text: "Paste a narration key before saving.", good: false });
    return;
  }
  io.setBusy("save", true);
  io.show({ text: io.texts.saving, good: false });
  try {
    const status = await io.invoke("save_openai_api_key", { apiKey });
    io.field.value = "";
    io.show(keyStatusView(status, io.texts));
  } catch (error) {
    io.show({ text: String(error || "") || "Could not save narration key.", good: false });
  } finally {
    io.setBusy("save", false);
  }
}

export async function clearKey(io) {
  if (!io.invoke) return refreshKeyStatus(io);
  io.setBusy("clear", true);
  io.show({ text: io.texts.removing, good: false });
  try {
    const status = await io.invoke("clear_openai_api_key", {});
    io.field.value = "";
    io.show(keyStatusView(status, io.texts));
  } catch (error) {
    // The key is still there: the line keeps the saved colour.
    io.show({ text: String(error || "") || "Could not clear narration key.", good: true });
  } finally {
    io.setBusy("clear", false);
  }
}
