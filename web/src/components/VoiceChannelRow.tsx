// A voice channel with the people in it. Clicking opens the channel and joins its room.
import { useMemo } from "react";
import { HeadphoneOff, MicOff, Video, Volume2 } from "lucide-react";
import { displayName, openUserMenu } from "../core/appStore";
import { occupantsOf, openChannel } from "../core/navigation";
import { joinVoiceChannel } from "../voice/voiceRoom";
import { useAppStore, useVoiceStore } from "../hooks/useStores";
import { Avatar } from "./Avatar";
import { ChannelRowActions } from "./ChannelRowActions";
import { channelRowDragProps, type ChannelRowProps } from "./channelRowDrag";

export function VoiceChannelRow(props: ChannelRowProps) {
  const { channel, manage } = props;
  const active = useAppStore((state) => state.currentChannel[channel.guild_id] === channel.id);
  const voice = useAppStore((state) => state.voice);
  const users = useAppStore((state) => state.users);
  const meId = useAppStore((state) => state.me?.id);
  const here = useVoiceStore((state) => state.state !== "idle" && state.channelId === channel.id);
  const selfSpeaking = useVoiceStore((state) => state.selfSpeaking);
  const peers = useVoiceStore((state) => state.peers);
  const occupants = useMemo(() => occupantsOf(voice, channel.id), [voice, channel.id]);

  return (
    <>
      <div
        className={"ch-row voice" + (active ? " active" : "") + (here ? " connected" : "")}
        {...channelRowDragProps(props)}
        onClick={() => {
          openChannel(channel);
          void joinVoiceChannel(channel.id);
        }}
      >
        <Volume2 size={18} className="ch-icon" />
        <span className="ch-name">{channel.name}</span>
        {occupants.length > 0 && <span className="ch-count">{occupants.length}</span>}
        {manage && <ChannelRowActions channel={channel} />}
      </div>
      {occupants.length > 0 && (
        <div className="voice-users">
          {occupants.map((occupant) => {
            const user = users[occupant.user_id];
            const speaking =
              here && (occupant.user_id === meId ? selfSpeaking : peers[occupant.user_id]?.speaking === true);
            return (
              <div
                key={occupant.user_id}
                className="voice-user"
                onClick={(event) => openUserMenu(event, occupant.user_id)}
                onContextMenu={(event) => openUserMenu(event, occupant.user_id)}
              >
                <Avatar user={user} size={24} speaking={speaking} />
                <span className={"vu-name" + (speaking ? " speaking" : "")}>{displayName(user)}</span>
                <span className="vu-icons">
                  {occupant.streaming && <span className="live">В ЭФИРЕ</span>}
                  {occupant.video && <Video size={14} />}
                  {(occupant.muted || occupant.deafened) && <MicOff size={14} className="red" />}
                  {occupant.deafened && <HeadphoneOff size={14} className="red" />}
                </span>
              </div>
            );
          })}
        </div>
      )}
    </>
  );
}
