// The page's theme: "light" and "dark" as chosen, "system" following the
// colour-scheme query. The choice is kept in local storage for the entry
// page's first paint.
export const THEME_STORAGE_KEY = "tarnel_theme_mode";

export function effective_theme(mode: string, systemDark: boolean): "light" | "dark" {
  if (mode === "light" || mode === "dark") return mode;
  return systemDark ? "dark" : "light";
}

// Applies the mode now and whenever the system scheme changes; returns the
// function that stops following the system.
export function apply_theme_mode(mode: string): () => void {
  const query = window.matchMedia ? window.matchMedia("(prefers-color-scheme: dark)") : null;
  const apply = () => document.documentElement.setAttribute("data-theme", effective_theme(mode, !!query?.matches));
  apply();
  try {
    if (mode === "light" || mode === "dark") localStorage.setItem(THEME_STORAGE_KEY, mode);
    else localStorage.removeItem(THEME_STORAGE_KEY);
  } catch {
    // Storage that cannot be written only costs the first paint's theme.
  }
  query?.addEventListener("change", apply);
  return () => query?.removeEventListener("change", apply);
}
