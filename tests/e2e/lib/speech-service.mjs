// A loopback stand-in for the speech and text service, for the real app: transcription
// answers with a fixed transcript, responses with fixed timeline blocks, speech with a
// real MP3 of espeak-ng saying the words (a clip per known text). Every request is kept.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import http from "node:http";
import path from "node:path";

function ffmpeg(...args) {
  execFileSync("ffmpeg", ["-v", "error", "-y", ...args]);
}

// espeak-ng saying `text`, padded or cut to exactly `seconds`, as MP3 bytes.
export function spokenClip(dir, name, text, seconds) {
  const wav = path.join(dir, `${name}.wav`);
  const mp3 = path.join(dir, `${name}.mp3`);
  execFileSync("espeak-ng", ["-v", "en-us", "-w", wav, text]);
  ffmpeg(
    "-i",
    wav,
    "-af",
    `apad,atrim=0:${seconds}`,
    "-ar",
    "24000",
    "-ac",
    "1",
    "-c:a",
    "libmp3lame",
    mp3,
  );
  return readFileSync(mp3);
}

// answers: { transcript: string, segments: array (the reply to a revision), clipDir: a
// folder for the clips }. Each text spoken gets its own clip, about as long as espeak-ng
// takes to say it plus `pad` seconds.
export async function startSpeechService({ transcript, segments, clipDir, pad = 0.3 }) {
  const requests = [];
  const clips = new Map();
  const clipFor = (text) => {
    if (!clips.has(text)) {
      const name = `clip${clips.size}`;
      const wav = path.join(clipDir, `${name}-probe.wav`);
      execFileSync("espeak-ng", ["-v", "en-us", "-w", wav, text]);
      const seconds =
        Number(
          execFileSync("ffprobe", [
            "-v",
            "error",
            "-show_entries",
            "format=duration",
            "-of",
            "default=nw=1:nk=1",
            wav,
          ]),
        ) + pad;
      clips.set(text, { bytes: spokenClip(clipDir, name, text, seconds), seconds });
    }
    return clips.get(text);
  };
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on("data", (d) => chunks.push(d));
    req.on("end", () => {
      const body = Buffer.concat(chunks);
      let json = null;
      try {
        if (String(req.headers["content-type"] ?? "").startsWith("application/json"))
          json = JSON.parse(String(body));
      } catch {}
      requests.push({ path: req.url, auth: req.headers.authorization, input: json?.input });
      const send = (status, type, data) => {
        res.writeHead(status, { "content-type": type, "content-length": Buffer.byteLength(data) });
        res.end(data);
      };
      if (req.url === "/v1/audio/transcriptions")
        return send(200, "application/json", JSON.stringify({ text: transcript }));
      if (req.url === "/v1/responses")
        return send(
          200,
          "application/json",
          JSON.stringify({ output_text: JSON.stringify(segments) }),
        );
      if (req.url === "/v1/audio/speech") {
        const text = String(json?.input ?? "").trim();
        if (text) return send(200, "audio/mpeg", clipFor(text).bytes);
      }
      send(404, "text/plain", "unknown request");
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    clips,
    close: () => server.close(),
  };
}

// The speech route alone: each known input (a Map of text → MP3 bytes) gets its clip,
// anything else a 404. Every request is kept as { path, auth, input }.
export async function startClipService(clips) {
  const requests = [];
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      let input = "";
      try {
        input = JSON.parse(body).input ?? "";
      } catch {}
      requests.push({ path: req.url, auth: req.headers.authorization, input });
      const clip = req.url === "/v1/audio/speech" ? clips.get(input) : undefined;
      if (!clip) {
        res.writeHead(404, { "content-type": "text/plain" });
        res.end("unknown text");
        return;
      }
      res.writeHead(200, { "content-type": "audio/mpeg", "content-length": clip.length });
      res.end(clip);
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    close: () => server.close(),
  };
}
