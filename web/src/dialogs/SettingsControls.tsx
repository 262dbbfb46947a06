// The small controls the settings tabs are built of: a labelled switch, a segmented choice and a
// labelled range.
import type { ReactNode } from "react";

export function Check({ label, checked, onChange }: { label: string; checked: boolean; onChange: (on: boolean) => void }) {
  return (
    <label className="check">
      {label}
      <input type="checkbox" checked={checked} onChange={(event) => onChange(event.target.checked)} />
    </label>
  );
}

export function Segmented<T extends string>(props: {
  choices: readonly { id: T; label: string }[];
  value: T;
  onChange: (id: T) => void;
}) {
  return (
    <div className="seg">
      {props.choices.map((choice) => (
        <button
          key={choice.id}
          type="button"
          className={choice.id === props.value ? "on" : undefined}
          onClick={() => props.onChange(choice.id)}
        >
          {choice.label}
        </button>
      ))}
    </div>
  );
}

export interface RangeFieldProps {
  label: ReactNode;
  min: number;
  max: number;
  step: number;
  value: number;
  onChange: (value: number) => void;
  className?: string;
}

export function RangeField({ label, min, max, step, value, onChange, className = "field" }: RangeFieldProps) {
  return (
    <label className={className}>
      {label}
      <input
        type="range"
        min={min}
        max={max}
        step={step}
        value={value}
        onChange={(event) => onChange(Number(event.target.value))}
      />
    </label>
  );
}

export interface SavedTextFieldProps {
  label: string;
  value: string;
  maxLength: number;
  placeholder?: string;
  canSave: boolean;
  onChange: (text: string) => void;
  onSave: () => void;
}

/** A labelled text input with its own "Сохранить". */
export function SavedTextField({ label, value, maxLength, placeholder, canSave, onChange, onSave }: SavedTextFieldProps) {
  return (
    <label className="field">
      {label}
      <div className="row">
        <input
          className="grow"
          maxLength={maxLength}
          placeholder={placeholder}
          value={value}
          onChange={(event) => onChange(event.target.value)}
        />
        <button type="button" className="btn primary" disabled={!canSave} onClick={onSave}>
          Сохранить
        </button>
      </div>
    </label>
  );
}
