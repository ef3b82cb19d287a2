// A release server on loopback for the self-update tests: the Gitea API and
// the release's addresses on 127.0.0.1, the files behind a redirect on a
// second server reached as "localhost", as a Gitea instance with its file
// storage elsewhere would answer. Also the copy of the built program that
// an installation may replace, so the build itself is never touched.
import http from "node:http";
import { createHash, randomBytes } from "node:crypto";
import { chmodSync, copyFileSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { binary } from "./app.js";

export const OWNER = "torvane";
export const REPO = "torvane-tools";
export const TOKEN = "0123456789abcdef0123456789abcdef01234567";
export const LATEST = `/api/v1/repos/${OWNER}/${REPO}/releases/latest`;
export const PROGRAM_NAME = "torvanetool-linux-amd64";

// No server outlives its test file by more than this.
const LIFETIME_MS = 120000;

export const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

// A stand-in program of some size, so the download takes many pieces;
// `size` pads it to an exact byte count.
export function newProgram(version, size) {
  const head = Buffer.from(`#!/bin/sh\necho "TorvaneTool ${version}"\nexit 0\n# `);
  return Buffer.concat([head, randomBytes(size === undefined ? 300000 : size - head.length)]);
}

function listen(handler) {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push({ url: req.url, headers: req.headers });
    handler(req, res);
  });
  setTimeout(() => server.close(), LIFETIME_MS).unref();
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => resolve({ server, requests, port: server.address().port })),
  );
}

// `publish` sets the release the server offers. The latest-release answer
// can be held until a promise resolves (`holdLatestUntil`), so a page can be
// connected before the program's start-up check learns of the release; the
// program's download can be paused part-way (`pauseProgramAt`), so its
// progress can be seen.
export async function startReleaseServer() {
  let release;
  let holdLatest = Promise.resolve();
  let pause = null;
  const files = await listen(async (req, res) => {
    const name = req.url.replace(/^\/storage\//, "");
    const body = release?.files[name];
    if (!body) {
      res.writeHead(404).end("not found");
      return;
    }
    res.writeHead(200, { "Content-Length": body.length, "Content-Type": "application/octet-stream" });
    if (name === PROGRAM_NAME && pause) {
      const { bytes, resumed, reached } = pause;
      pause = null;
      res.write(body.subarray(0, bytes), () => reached());
      await resumed;
      res.end(body.subarray(bytes));
      return;
    }
    res.end(body);
  });
  const api = await listen(async (req, res) => {
    if (req.url === LATEST) {
      await holdLatest;
      if (!release) {
        res.writeHead(404, { "Content-Type": "application/json" }).end('{"message":"release not found"}');
        return;
      }
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify(release.record));
      return;
    }
    const prefix = release ? `/${OWNER}/${REPO}/releases/download/${release.tag}/` : null;
    if (prefix && req.url.startsWith(prefix)) {
      res.writeHead(302, { Location: `http://localhost:${files.port}/storage/${req.url.slice(prefix.length)}` });
      res.end();
      return;
    }
    res.writeHead(404).end("not found");
  });
  const baseURL = `http://127.0.0.1:${api.port}`;
  const assetURL = (tag, name) => `${baseURL}/${OWNER}/${REPO}/releases/download/${tag}/${name}`;
  return {
    baseURL,
    api,
    files,
    // The four release settings the program reads from its environment.
    settings: () => ({
      TORVANE_RELEASE_URL: baseURL,
      TORVANE_RELEASE_OWNER: OWNER,
      TORVANE_RELEASE_REPO: REPO,
      TORVANE_RELEASE_TOKEN: TOKEN,
    }),
    latestRequests: () => api.requests.filter((r) => r.url === LATEST).length,
    publish({
      version,
      program,
      digest = sha256(program),
      notes = `TorvaneTool ${version}`,
      releaseDate = "2026-12-01",
    }) {
      const tag = `v${version}`;
      const manifest = {
        version,
        releaseDate,
        notes,
        assets: { "linux-amd64": { name: PROGRAM_NAME, sha256: digest, url: assetURL(tag, PROGRAM_NAME) } },
      };
      release = {
        tag,
        files: { "manifest.json": Buffer.from(JSON.stringify(manifest)), [PROGRAM_NAME]: program },
        record: {
          tag_name: tag,
          body: "",
          draft: false,
          prerelease: false,
          published_at: "2026-12-01T08:00:00Z",
          assets: [
            { id: 1, name: PROGRAM_NAME, browser_download_url: assetURL(tag, PROGRAM_NAME) },
            { id: 2, name: "manifest.json", browser_download_url: assetURL(tag, "manifest.json") },
          ],
        },
      };
    },
    holdLatestUntil(promise) {
      holdLatest = promise;
    },
    // The next download of the program stops after `bytes` until `resume`
    // is called; `reached` resolves once those bytes are on their way.
    pauseProgramAt(bytes) {
      let reached;
      let resume;
      const reachedPromise = new Promise((r) => (reached = r));
      const resumed = new Promise((r) => (resume = r));
      pause = { bytes, reached, resumed };
      return { reached: reachedPromise, resume };
    },
    close: () => Promise.all([api, files].map(({ server }) => new Promise((r) => server.close(r)))),
  };
}

// A copy of the built program, in the given directory or a new one of its
// own, for a test that installs an update over it.
export function copyProgram(dir = mkdtempSync(join(tmpdir(), "torvane-e2e-bin-"))) {
  const program = join(dir, "torvanetool");
  copyFileSync(binary, program);
  chmodSync(program, 0o755);
  return {
    dir,
    program,
    original: readFileSync(program),
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}
