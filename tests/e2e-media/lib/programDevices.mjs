// The sound devices of a test's PulseAudio daemon as the real program meets them: plugging
// speakers and microphones in and out, which microphones the program records from, and the
// error notices its page shows meanwhile.
import { evaluate } from "../../e2e/lib/program.mjs";

/** Collects every error notice the page shows from now on; `notices` reads them. */
export const watchNotices = (client) =>
  evaluate(
    client,
    `(() => {
      window.__notices = [];
      const note = () => {
        const text = document.querySelector(".toast.error")?.textContent;
        if (text && window.__notices.at(-1) !== text) window.__notices.push(text);
      };
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
      note();
      return true;
    })()`,
  );

/** The error notices shown since `watchNotices`, in order, each once in a row. */
export const notices = (client) => evaluate(client, `window.__notices`);

/** The microphones the daemon's recording streams read, by name; the sinks' monitors left out. */
export function recordedMicrophones(pulse) {
  const sources = new Map(
    pulse.pactl("list", "short", "sources").stdout.trim().split("\n").filter(Boolean).map((line) => line.split("\t").slice(0, 2)),
  );
  return pulse
    .pactl("list", "short", "source-outputs")
    .stdout.trim()
    .split("\n")
    .filter(Boolean)
    .map((line) => sources.get(line.split("\t")[1]))
    .filter((name) => name !== undefined && !name.endsWith(".monitor"));
}

function unloadModuleWith(pulse, argument) {
  const line = pulse.pactl("list", "short", "modules").stdout.split("\n").find((l) => l.includes(`${argument} `));
  if (line) pulse.pactl("unload-module", line.split("\t")[0]);
}

/** Loads the sine microphone [name, description, hz] again, or takes it away. */
export function plugMicrophone(pulse, [name, description, hz], plugged) {
  if (plugged) {
    pulse.pactl("load-module", "module-sine-source", `source_name=${name}`, `source_properties=device.description=${description}`, "rate=48000", `frequency=${hz}`);
  } else {
    unloadModuleWith(pulse, `source_name=${name}`);
  }
}

/** Loads the null sink [name, description], as plugging speakers in does, or takes it away. */
export function plugSpeakers(pulse, [name, description], plugged) {
  if (plugged) {
    pulse.pactl("load-module", "module-null-sink", `sink_name=${name}`, "rate=48000", `sink_properties=device.description=${description}`);
  } else {
    unloadModuleWith(pulse, `sink_name=${name}`);
  }
}
