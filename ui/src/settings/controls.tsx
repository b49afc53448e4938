// The rows and radio groups the preferences sheet is built of.
import type { ComponentChildren } from "preact";

export interface SettingRowProps {
  title: string;
  text?: string;
  children?: ComponentChildren;
  testId?: string;
}

// One preference: its title and explanation on the left, its control on the right.
export function SettingRow(p: SettingRowProps) {
  return (
    <div class="setting-row" data-testid={p.testId}>
      <div class="setting-main">
        <div class="setting-title">{p.title}</div>
        {p.text && <div class="setting-text">{p.text}</div>}
      </div>
      <div class="setting-control">{p.children}</div>
    </div>
  );
}

export interface RadioGroupProps {
  name: string;
  value: string;
  options: ReadonlyArray<[string, string]>;
  onChange: (value: string) => void;
}

export function RadioGroup(p: RadioGroupProps) {
  return (
    <div class="radio-group" role="radiogroup">
      {p.options.map(([value, label]) => (
        <label class="radio-option" key={value}>
          <input
            type="radio"
            name={p.name}
            value={value}
            checked={p.value === value}
            onChange={() => p.onChange(value)}
          />
          {label}
        </label>
      ))}
    </div>
  );
}

export interface ProgressBoxProps {
  percent: number | null;
  text: string;
  detail: string;
  testId?: string;
}

// A bar filled to the percent (full when there is none), the text on the
// left and the sizes on the right.
export function ProgressBox(p: ProgressBoxProps) {
  return (
    <div class="progress-box" data-testid={p.testId}>
      <div class="progress-bar">
        <div class="progress-fill" style={{ width: `${p.percent ?? 100}%` }} />
      </div>
      <div class="progress-text">
        <span>{p.text}</span>
        <span class="progress-detail">{p.detail}</span>
      </div>
    </div>
  );
}

// A checkbox labelled by its row title.
export function Check(p: { label: string; checked: boolean; disabled?: boolean; onChange?: (on: boolean) => void }) {
  return (
    <input
      type="checkbox"
      aria-label={p.label}
      checked={p.checked}
      disabled={p.disabled}
      onChange={(e) => p.onChange?.(e.currentTarget.checked)}
    />
  );
}
