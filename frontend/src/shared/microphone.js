// The page's one microphone stream. A take and voice-follow use the same device at the same
// time, so it is opened once and shared: each user holds it by name, and its tracks stop
// when the last one lets go.
let stream = null;
let opening = null;
const holders = new Set();

function isLive(candidate) {
  return Boolean(candidate?.getAudioTracks?.().some((track) => track.readyState === "live"));
}

// The shared stream, opened if no one holds a live one. Rejects as getUserMedia does.
export async function holdMicrophone(holder) {
  if (!isLive(stream)) {
    opening ??= navigator.mediaDevices.getUserMedia({ audio: true }).finally(() => {
      opening = null;
    });
    const opened = await opening;
    if (!isLive(stream)) {
      stream = opened;
      holders.clear();
    } else if (opened !== stream) {
      for (const track of opened.getTracks()) track.stop();
    }
  }
  holders.add(holder);
  return stream;
}

// Lets go of the stream; the device closes once no one holds it.
export function releaseMicrophone(holder) {
  holders.delete(holder);
  if (holders.size || !stream) return;
  for (const track of stream.getTracks()) track.stop();
  stream = null;
}

// The open stream, if any holder has one (null otherwise).
export function openMicrophone() {
  return isLive(stream) ? stream : null;
}
