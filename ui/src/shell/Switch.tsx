// A labelled on/off switch (a checkbox drawn as a switch).
export interface SwitchProps {
  label: string;
  checked: boolean;
  onChange: (on: boolean) => void;
  title?: string;
}

export function Switch({ label, checked, onChange, title }: SwitchProps) {
  return (
    <label class="switch" title={title}>
      <input type="checkbox" role="switch" checked={checked} onChange={(e) => onChange(e.currentTarget.checked)} />
      <span class="switch-track" aria-hidden="true" />
      <span class="switch-label">{label}</span>
    </label>
  );
}
