// The user's own profile: a card previewing the texts as they are typed, the fields that save
// them, the colours, the avatar and the password.
import { useState, type ChangeEvent, type CSSProperties } from "react";
import { changeAvatar, changePassword, saveProfile } from "../core/profileActions";
import { isBlank } from "../core/dialogs";
import {
  ABOUT_MAX_CHARS,
  bannerColors,
  DISPLAY_NAME_MAX_CHARS,
  nameColors,
  PASSWORD_MIN_CHARS,
  STATUS_MAX_CHARS,
} from "../core/settingsTables";
import { DEFAULT_NAME_COLOUR, hexColour, shownName } from "../core/shownValues";
import type { User } from "../core/types";
import { Avatar } from "../components/Avatar";
import { useAppStore } from "../hooks/useStores";
import { SavedTextField } from "./SettingsControls";

export function ProfileEditor() {
  const me = useAppStore((state) => state.me);
  return me ? <ProfileFields me={me} /> : null;
}

function ProfileFields({ me }: { me: User }) {
  // Taken once when the tab opens; saved values come back through the gateway into `me`.
  const [displayName, setDisplayName] = useState(me.display_name);
  const [status, setStatus] = useState(me.status);
  const [about, setAbout] = useState(me.about ?? "");
  const [oldPassword, setOldPassword] = useState("");
  const [newPassword, setNewPassword] = useState("");

  const colour = hexColour(me.color) ?? DEFAULT_NAME_COLOUR;
  const savedBanner = me.banner ?? "";
  const bannerBackground = hexColour(savedBanner) ?? colour;

  const chooseAvatar = (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    // Cleared so that choosing the same file again is a change too.
    event.target.value = "";
    if (file) void changeAvatar(file);
  };

  const passwordFields = [
    { placeholder: "Старый пароль", autoComplete: "current-password", value: oldPassword, onChange: setOldPassword },
    { placeholder: "Новый пароль", autoComplete: "new-password", value: newPassword, onChange: setNewPassword },
  ];

  const submitPassword = async () => {
    if (await changePassword(oldPassword, newPassword)) {
      setOldPassword("");
      setNewPassword("");
    }
  };

  return (
    <>
      <h2>Мой профиль</h2>
      <div className="profile-edit">
        <div className="pe-card" style={{ "--c": colour } as CSSProperties}>
          <div className="pe-banner" style={{ background: bannerBackground }} />
          <label className="pe-avatar" title="Сменить аватар">
            <Avatar user={me} size={86} />
            <span className="pe-avatar-hint">Сменить</span>
            <input type="file" accept="image/*" hidden onChange={chooseAvatar} />
          </label>
          <div className="pe-name">{shownName(displayName) || shownName(me.username)}</div>
          <div className="muted">@{shownName(me.username)}</div>
          {status !== "" && <div className="pe-status">{status}</div>}
          {about !== "" && (
            <div className="pe-about">
              <div className="profile-about-title">Обо мне</div>
              {about}
            </div>
          )}
        </div>
        <div className="pe-fields">
          <SavedTextField
            label="Отображаемое имя"
            value={displayName}
            maxLength={DISPLAY_NAME_MAX_CHARS}
            canSave={!isBlank(displayName) && displayName !== me.display_name}
            onChange={setDisplayName}
            onSave={() => void saveProfile({ display_name: displayName })}
          />
          <SavedTextField
            label="Статус"
            value={status}
            maxLength={STATUS_MAX_CHARS}
            placeholder="Чем занят?"
            canSave={status !== me.status}
            onChange={setStatus}
            onSave={() => void saveProfile({ status })}
          />
          <label className="field">
            Обо мне
            <textarea
              className="about-input"
              maxLength={ABOUT_MAX_CHARS}
              placeholder="Пара слов о себе — увидят все, кто откроет твой профиль"
              value={about}
              onChange={(event) => setAbout(event.target.value)}
              onBlur={() => {
                if (about !== (me.about ?? "")) void saveProfile({ about });
              }}
            />
            <span className="muted small">{about.length}/190 · сохраняется автоматически</span>
          </label>
          <div className="field">
            Цвет ника
            <div className="colors">
              {nameColors.map((entry) => (
                <button
                  key={entry}
                  type="button"
                  className={"color" + (entry === me.color ? " on" : "")}
                  style={{ background: entry }}
                  title={entry}
                  onClick={() => void saveProfile({ color: entry })}
                />
              ))}
            </div>
          </div>
          <div className="field">
            Цвет баннера
            <div className="colors">
              {bannerColors.map((entry) => (
                <button
                  key={entry || "name"}
                  type="button"
                  className={"color" + (entry === savedBanner ? " on" : "")}
                  style={{ background: entry || colour }}
                  title={entry || "Как цвет ника"}
                  onClick={() => void saveProfile({ banner: entry })}
                />
              ))}
            </div>
          </div>
          {me.avatar && (
            <button type="button" className="btn ghost" onClick={() => void saveProfile({ avatar: null })}>
              Убрать аватар
            </button>
          )}
        </div>
      </div>
      <h3>Сменить пароль</h3>
      <div className="row">
        {passwordFields.map(({ placeholder, autoComplete, value, onChange }) => (
          <input
            key={placeholder}
            type="password"
            className="grow"
            placeholder={placeholder}
            autoComplete={autoComplete}
            value={value}
            onChange={(event) => onChange(event.target.value)}
          />
        ))}
        <button
          type="button"
          className="btn"
          disabled={oldPassword === "" || newPassword.length < PASSWORD_MIN_CHARS}
          onClick={() => void submitPassword()}
        >
          Сменить
        </button>
      </div>
    </>
  );
}
