// The agent called cross-origin from a real browser: Debian's chromium,
// headless, driven by playwright-core.
//
//   node browser_test.mjs PATH/TO/local_agent
//
// The agent runs on a scratch data root. Three small page servers on
// loopback stand for the web front end: an allowed origin, an origin that is
// not allowed, and an allowed origin that chromium is told to treat as a
// public site (--ip-address-space-overrides), as the real front end is. From
// their pages the test makes the calls the front end makes, and checks what
// the browser lets through. Chromium is found on PATH (or CHROMIUM).
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const sample = path.join(here, "..", "..", "examples", "sample_school");
const agentBinary = path.resolve(process.argv[2] ?? path.join(here, "..", "..", "build", "local_agent"));

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
}

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
    try {
      return execFileSync("which", [name], { encoding: "utf8" }).trim();
    } catch {
      // not this one
    }
  }
  throw new Error("chromium not found on PATH (set CHROMIUM)");
}

// A page server: "/" is an empty page, "/roster.xlsx" the sample roster.
function pageServer(port) {
  const server = http.createServer((request, response) => {
    if (request.url === "/roster.xlsx") {
      response.writeHead(200, { "Content-Type": "application/octet-stream" });
      response.end(fs.readFileSync(path.join(sample, "roster.xlsx")));
      return;
    }
    response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    response.end("<!doctype html><meta charset=utf-8><title>front end</title><p>front end</p>");
  });
  return new Promise((resolve) => server.listen(port, "127.0.0.1", () => resolve(server)));
}

async function waitForHealth(base, child) {
  for (let attempt = 0; attempt < 300; ++attempt) {
    if (child.exitCode !== null) throw new Error(`the agent ended with status ${child.exitCode}`);
    try {
      const answer = await fetch(base + "/api/health");
      if (answer.ok) return;
    } catch {
      // not up yet
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error("the agent did not answer /api/health");
}

const results = [];
async function step(name, body) {
  try {
    await body();
    results.push([name, true]);
    console.log(`ok   ${name}`);
  } catch (error) {
    results.push([name, false]);
    console.log(`FAIL ${name}\n     ${String(error?.stack ?? error).split("\n").slice(0, 6).join("\n     ")}`);
  }
}

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "agent-browser-"));
const [agentPort, allowedPort, otherPort, publicPort] = await Promise.all([freePort(), freePort(), freePort(), freePort()]);
const agentUrl = `http://127.0.0.1:${agentPort}`;
const allowed = `http://127.0.0.1:${allowedPort}`;
const other = `http://127.0.0.1:${otherPort}`;
const publicSite = `http://127.0.0.1:${publicPort}`;

const agent = spawn(agentBinary, ["--port", String(agentPort)], {
  env: {
    ...process.env,
    TOLVANE_DATA_DIR: path.join(scratch, "data"),
    LOCALAPPDATA: path.join(scratch, "local"),
    TOLVANE_WEB_URL: "http://127.0.0.1:9",
    TOLVANE_WEB_ORIGINS: `${allowed}, ${publicSite}/`,
  },
  stdio: ["ignore", "ignore", "inherit"],
});
const servers = await Promise.all([pageServer(allowedPort), pageServer(otherPort), pageServer(publicPort)]);
let browser;
try {
  await waitForHealth(agentUrl, agent);
  const args = [
    "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync",
    // The public front end's case: this loopback page counts as a public site.
    `--ip-address-space-overrides=127.0.0.1:${publicPort}=public`,
  ];
  browser = await chromium.launch({ executablePath: findChromium(), headless: true, args });

  // ---- An allowed origin ---------------------------------------------------
  const context = await browser.newContext({ acceptDownloads: true });
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  const preflights = [];
  await cdp.send("Network.enable");
  cdp.on("Network.requestWillBeSent", (event) => {
    if (event.type === "Preflight" || event.request.method === "OPTIONS") preflights.push(event.request.url);
  });
  await page.goto(allowed + "/");
  let projectId = "";

  await step("a JSON request after the preflight (allowed origin)", async () => {
    const answer = await page.evaluate(async (agentUrl) => {
      const response = await fetch(agentUrl + "/api/projects", {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Requested-With": "XMLHttpRequest" },
        body: JSON.stringify({ name: "브라우저 작업", admission_year: 2025 }),
      });
      return { status: response.status, body: await response.json() };
    }, agentUrl);
    assert.equal(answer.status, 200);
    assert.equal(answer.body.ok, true);
    assert.equal(answer.body.state.project.name, "브라우저 작업");
    projectId = answer.body.state.project.id;
    assert.ok(preflights.some((url) => url.endsWith("/api/projects")), `no preflight seen: ${preflights}`);
  });

  await step("a header the agent does not allow fails at the preflight", async () => {
    const outcome = await page.evaluate(async (agentUrl) => {
      try {
        await fetch(agentUrl + "/api/health", { headers: { "X-Not-Allowed": "1" } });
        return "answered";
      } catch (error) {
        return error.name;
      }
    }, agentUrl);
    assert.equal(outcome, "TypeError");
  });

  await step("an upload with FormData and a Korean file name", async () => {
    const answer = await page.evaluate(async ({ agentUrl, projectId }) => {
      const bytes = await (await fetch("/roster.xlsx")).arrayBuffer();
      const form = new FormData();
      form.append("file", new File([bytes], "2학년 진로희망 명단.xlsx"));
      const response = await fetch(`${agentUrl}/api/projects/${projectId}/files/career`, { method: "POST", body: form });
      return { status: response.status, body: await response.json() };
    }, { agentUrl, projectId });
    assert.equal(answer.status, 200, JSON.stringify(answer.body).slice(0, 300));
    assert.equal(answer.body.ok, true);
    const state = await (await fetch(`${agentUrl}/api/projects/${projectId}`)).json();
    assert.equal(state.state.files.career.name, "2학년 진로희망 명단.xlsx");
  });

  await step("a download whose file name is read through Content-Disposition", async () => {
    const answer = await page.evaluate(async ({ agentUrl, projectId }) => {
      const response = await fetch(`${agentUrl}/api/projects/${projectId}/export`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: "{}",
      });
      const disposition = response.headers.get("Content-Disposition");
      const bytes = new Uint8Array(await response.arrayBuffer());
      const encoded = /filename\*=UTF-8''([^;]+)/.exec(disposition ?? "");
      return {
        status: response.status,
        disposition,
        name: encoded ? decodeURIComponent(encoded[1]) : null,
        magic: String.fromCharCode(...bytes.slice(0, 8)),
      };
    }, { agentUrl, projectId });
    assert.equal(answer.status, 200);
    assert.ok(answer.disposition, "Content-Disposition is not readable from the page");
    assert.equal(answer.name, "브라우저 작업.zrkproj");
    assert.equal(answer.magic, "ZRKPROJ3");
  });
  await context.close();

  // ---- An origin that is not allowed ----------------------------------------
  await step("a page from an origin that is not allowed is refused by the browser", async () => {
    const refusedContext = await browser.newContext();
    const refusedPage = await refusedContext.newPage();
    await refusedPage.goto(other + "/");
    const before = (await (await fetch(agentUrl + "/api/projects")).json()).projects.length;
    const outcome = await refusedPage.evaluate(async (agentUrl) => {
      const tries = {};
      for (const [name, init] of [
        ["health", {}],
        ["create", { method: "POST", headers: { "Content-Type": "application/json" }, body: '{"name": "남의 작업"}' }],
      ]) {
        try {
          await fetch(agentUrl + (name === "health" ? "/api/health" : "/api/projects"), init);
          tries[name] = "answered";
        } catch (error) {
          tries[name] = error.name;
        }
      }
      return tries;
    }, agentUrl);
    assert.deepEqual(outcome, { health: "TypeError", create: "TypeError" });
    const after = (await (await fetch(agentUrl + "/api/projects")).json()).projects.length;
    assert.equal(after, before, "the refused page created a project");
    await refusedContext.close();
  });

  // ---- The public front end and local-network access --------------------------
  async function fromPublicSite(prepare) {
    const publicContext = await browser.newContext();
    await prepare(publicContext);
    const publicPage = await publicContext.newPage();
    const consoleLines = [];
    publicPage.on("console", (message) => consoleLines.push(message.text()));
    await publicPage.goto(publicSite + "/");
    const outcome = await publicPage.evaluate(async (agentUrl) => {
      try {
        const response = await fetch(agentUrl + "/api/health");
        return { status: response.status, service: (await response.json()).service };
      } catch (error) {
        return { error: error.name };
      }
    }, agentUrl);
    await publicPage.waitForTimeout(200);
    await publicContext.close();
    return { outcome, consoleLines };
  }

  await step("public site, local-network access allowed by the teacher: the agent answers", async () => {
    const { outcome } = await fromPublicSite((c) => c.grantPermissions(["local-network-access"], { origin: publicSite }));
    assert.deepEqual(outcome, { status: 200, service: "Tolvane Local Agent" });
  });

  await step("public site, local-network access blocked by the teacher: the browser refuses", async () => {
    const { outcome, consoleLines } = await fromPublicSite(async (c) => {
      const session = await c.newCDPSession(await c.newPage());
      for (const name of ["local-network-access", "loopback-network"]) {
        await session.send("Browser.setPermission", { permission: { name }, setting: "denied", origin: publicSite })
          .catch(() => {});
      }
    });
    assert.deepEqual(outcome, { error: "TypeError" });
    assert.ok(consoleLines.some((line) => line.includes("loopback")), `console: ${consoleLines.join(" | ")}`);
  });

  await step("public site, nobody answered the prompt (headless): the browser refuses", async () => {
    const { outcome, consoleLines } = await fromPublicSite(async () => {});
    assert.deepEqual(outcome, { error: "TypeError" });
    assert.ok(consoleLines.some((line) => line.includes("Permission was denied for this request to access the `loopback` address space")),
      `console: ${consoleLines.join(" | ")}`);
  });
} catch (error) {
  results.push(["browser test set-up", false]);
  console.log(`FAIL browser test set-up\n     ${error?.stack ?? error}`);
} finally {
  if (browser) await browser.close();
  for (const server of servers) server.close();
  agent.kill("SIGTERM");
  fs.rmSync(scratch, { recursive: true, force: true });
}

const passed = results.filter(([, ok]) => ok).length;
console.log(`${passed} passed, ${results.length - passed} failed`);
process.exit(passed === results.length ? 0 : 1);
