import { guildOfChannel, memberIds } from "./audience.ts";
import type { VoiceState } from "./records.ts";
import type { Service } from "./service.ts";

export interface VoiceFlags {
  muted: boolean;
  deafened: boolean;
  video: boolean;
  streaming: boolean;
}

function membersOfGuildWithChannel(svc: Service, channelId: string | null): string[] {
  if (channelId === null) return [];
  const guild = guildOfChannel(svc.store.data, channelId);
  return guild ? memberIds(guild) : [];
}

/**
 * Records where the user is (or that the user is in no guild voice channel) and tells the
 * members of the guild concerned; members of a guild the user just left get the empty state.
 */
export function setVoiceState(svc: Service, userId: string, channelId: string | null, flags: VoiceFlags): void {
  const previous = svc.store.live.voice.get(userId);
  const state: VoiceState = { user_id: userId, channel_id: channelId, ...flags };
  if (channelId === null) svc.store.live.voice.delete(userId);
  else svc.store.live.voice.set(userId, state);

  const nowTold = membersOfGuildWithChannel(svc, channelId);
  svc.hub.send(nowTold, "voice_state", state);
  if (previous?.channel_id && previous.channel_id !== channelId) {
    const before = new Set(membersOfGuildWithChannel(svc, previous.channel_id));
    for (const id of nowTold) before.delete(id);
    svc.hub.send(before, "voice_state", { ...state, channel_id: null });
  }
}

/** Takes the user out of any guild voice channel. */
export function clearVoiceState(svc: Service, userId: string, audience?: Iterable<string>): void {
  const previous = svc.store.live.voice.get(userId);
  if (!previous) return;
  svc.store.live.voice.delete(userId);
  const told = audience ?? membersOfGuildWithChannel(svc, previous.channel_id);
  svc.hub.send(told, "voice_state", { ...previous, channel_id: null });
}

/** Everyone in one of these channels leaves it (the channel or its guild is going away). */
export function clearVoiceInChannels(svc: Service, channelIds: Set<string>, audience: string[]): void {
  for (const state of [...svc.store.live.voice.values()]) {
    if (state.channel_id !== null && channelIds.has(state.channel_id)) clearVoiceState(svc, state.user_id, audience);
  }
}
