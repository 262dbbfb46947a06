// The real program in a guild's voice channel, against the development service and the media
// service: the services, accounts of one guild with one voice channel, and ways to drive the
// program's page into the channel. Media moves, so every file that uses this runs inside a
// network namespace that holds just "lo".
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { loopbackWebRtcFlags } from "../../e2e/lib/chromium.mjs";
import { waitFor } from "../../e2e/lib/display.mjs";
import { callClient, launchMediaBrowser, openMediaClient, startClientPageServer } from "../../e2e/lib/mediaClient.mjs";
import { startMediaService } from "../../e2e/lib/mediaService.mjs";
import { evaluate } from "../../e2e/lib/program.mjs";
import { writeTone } from "../../e2e/lib/pulseServer.mjs";
import { api, readServiceState, registerAccount, startDevService, waitForServiceState } from "../../e2e/lib/webPage.mjs";

/**
 * The program's web engine switches for a call on loopback: no GPU, sound without a gesture, and
 * with `fakeDevices` a fake camera and microphone (playing `audioFile` when given) that are
 * allowed without asking; otherwise the engine opens the sound server's own devices.
 */
export function programMediaFlags({ fakeDevices = false, audioFile } = {}) {
  const devices = fakeDevices ? ["--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream"] : [];
  if (audioFile) devices.push(`--use-file-for-fake-audio-capture=${audioFile}`);
  return ["--disable-gpu", ...devices, "--autoplay-policy=no-user-gesture-required", ...loopbackWebRtcFlags].join(" ");
}

/**
 * Starts both services and registers `users` ([login, display name]; the first owns the guild
 * `guildName` with the voice channel `channel`, the others join it by its invite).
 */
export async function startProgramRoom({ users, guildName, channel }) {
  const media = await startMediaService(["--test-api"]);
  const dataFolder = mkdtempSync(join(tmpdir(), "velmora-room-"));
  const dataFile = join(dataFolder, "state.json");
  const service = await startDevService({ dataFile, extraArgs: ["--livekit-url", media.wsUrl] });
  const tokens = {};
  for (const [login, displayName] of users) {
    tokens[login] = await registerAccount(service.url, { login, displayName, password: "secret-42" });
  }
  const owner = tokens[users[0][0]];
  await api(service.url, owner, "POST", "/guilds", { name: guildName });
  const guild = await waitForServiceState(dataFile, (state) => Object.values(state.guilds).find((g) => g.name === guildName), "the guild");
  await api(service.url, owner, "POST", `/guilds/${guild.id}/channels`, { name: channel, kind: "voice" });
  for (const [login] of users.slice(1)) await api(service.url, tokens[login], "POST", `/invites/${guild.invite_code}`);
  await waitForServiceState(dataFile, (state) => Object.keys(state.guilds[guild.id].members).length === users.length, "every member");

  const roomName = () => readServiceState(dataFile).guilds[guild.id].channels.find((c) => c.name === channel).id;
  return {
    media,
    service,
    dataFile,
    guild,
    tokens,
    userId: (login) => Object.values(readServiceState(dataFile).accounts).find((a) => a.user.username === login).user.id,
    /** The media room of the voice channel, named by the channel's id. */
    roomName,
    async roomMembers() {
      const rooms = await media.api("GET", "/_test/rooms");
      return rooms.find((r) => r.name === roomName())?.participants ?? [];
    },
    /** A token of the media room for `login`, as the service hands it to a member. */
    voiceToken: (login) => api(service.url, tokens[login], "POST", "/voice/token", { channel_id: roomName() }),
    async stop() {
      await service?.stop();
      await media?.stop();
      rmSync(dataFolder, { recursive: true, force: true });
    },
  };
}

/**
 * `login`, a member of the room's guild, in its voice channel as a LiveKit web client in Debian's
 * Chromium whose microphone plays a tone of `hz`. Returns { page, stop() }.
 */
export async function joinWithTone(room, login, hz) {
  const toneFolder = mkdtempSync(join(tmpdir(), `velmora-${login}-tone-`));
  let clientPages;
  let browser;
  const stop = async () => {
    await browser?.close();
    await clientPages?.stop();
    rmSync(toneFolder, { recursive: true, force: true });
  };
  try {
    writeTone(join(toneFolder, "tone.wav"), hz, 5);
    clientPages = await startClientPageServer();
    browser = await launchMediaBrowser(join(toneFolder, "tone.wav"));
    const page = await openMediaClient(browser, clientPages.url);
    const answer = await room.voiceToken(login);
    await callClient(page, "join", answer.url, answer.token);
    await callClient(page, "publishMicrophone");
    return { page, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}

/** Clicks the first element of the program's page that matches `selector` (and holds `text`). */
export function clickInProgram(client, selector, text = "") {
  return evaluate(
    client,
    `(() => {
      const found = Array.from(document.querySelectorAll(${JSON.stringify(selector)})).find((e) => e.textContent.includes(${JSON.stringify(text)}));
      if (!found) return false;
      found.click();
      return true;
    })()`,
  );
}

/** Opens the guild in the signed-in program, joins its voice channel and waits until connected. */
export async function joinFromProgram(client, guildName, channel) {
  await waitFor(() => clickInProgram(client, `.guild-icon[title=${JSON.stringify(guildName)}]`), "the guild icon", 20_000);
  await waitFor(() => clickInProgram(client, ".ch-row.voice", channel), "the voice channel", 20_000);
  await waitFor(
    () => evaluate(client, `(() => { const s = document.querySelector(".voice-panel .vp-status"); return s !== null && !s.textContent.includes("Подключение"); })()`),
    "the program in the voice room",
    30_000,
  );
}

/** Opens the program's settings on the tab that reads `tab`. */
export function openSettingsTab(client, tab) {
  return waitFor(async () => {
    if (!(await evaluate(client, `document.querySelector(".settings-nav") !== null`))) {
      await clickInProgram(client, ".user-panel .icon-btn[title='Настройки']");
    }
    return clickInProgram(client, ".settings-nav button", tab);
  }, `the settings tab ${tab}`);
}

/** The select of the settings field whose label reads `field`, as a page expression. */
const fieldSelect = (field) =>
  `Array.from(document.querySelectorAll("label.field")).find((f) => f.firstChild?.textContent === ${JSON.stringify(field)})?.querySelector("select")`;

/**
 * Chooses, in the select of the settings field `field`, the option that reads `label` (the
 * `nth` of those, counted from 0, where several read alike), as a click would.
 */
export function chooseInField(client, field, label, nth = 0) {
  return evaluate(
    client,
    `(() => {
      const select = ${fieldSelect(field)};
      const option = select && Array.from(select.options).filter((o) => o.textContent === ${JSON.stringify(label)})[${nth}];
      if (!option) return false;
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(select, option.value);
      select.dispatchEvent(new Event("change", { bubbles: true }));
      return true;
    })()`,
  );
}

/** What the select of the settings field `field` shows: the chosen option's text and every option's. */
export function shownInField(client, field) {
  return evaluate(
    client,
    `(() => {
      const select = ${fieldSelect(field)};
      return { chosen: select?.selectedOptions[0]?.textContent ?? null, options: Array.from(select?.options ?? []).map((o) => o.textContent) };
    })()`,
  );
}
