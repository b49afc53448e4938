// Open flags of every sheet and overlay the root hosts, and the quick
// clipboard sheet's state. The sheets themselves close through the setters;
// `blocking` says whether the page-wide shortcuts are off.
import { useState } from "preact/hooks";
import type { DocRedactionResult, DocRestoreResult, MappingEntry } from "../vocabulary/records";

export type PassphraseMode = "export" | "import" | null;
export type ProfileModalMode = "create" | "manage" | null;
export type QuickMode = "redact" | "restore";

export function useOverlays() {
  const [securityOpen, setSecurityOpen] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [settingsTab, setSettingsTab] = useState("models");
  const [exportOpen, setExportOpen] = useState(false);
  const [discoveredOpen, setDiscoveredOpen] = useState(false);
  const [contactOpen, setContactOpen] = useState(false);
  const [disclaimerViewOpen, setDisclaimerViewOpen] = useState(false);
  const [tourOpen, setTourOpen] = useState(false);
  const [tourStep, setTourStep] = useState(0);
  const [walkthroughOpen, setWalkthroughOpen] = useState(false);
  const [passphraseMode, setPassphraseMode] = useState<PassphraseMode>(null);
  const [profileModalMode, setProfileModalMode] = useState<ProfileModalMode>(null);
  const [quickOpen, setQuickOpen] = useState(false);
  const [quickMode, setQuickMode] = useState<QuickMode>("redact");
  const [quickInput, setQuickInput] = useState("");
  const [quickRedactResult, setQuickRedactResult] = useState<DocRedactionResult | null>(null);
  const [quickRestoreResult, setQuickRestoreResult] = useState<DocRestoreResult | null>(null);
  const [quickMappingCache, setQuickMappingCache] = useState<MappingEntry[]>([]);

  const open_settings = () => {
    setSettingsTab("models");
    setSettingsOpen(true);
  };

  return {
    securityOpen,
    setSecurityOpen,
    settingsOpen,
    setSettingsOpen,
    settingsTab,
    open_settings,
    exportOpen,
    setExportOpen,
    discoveredOpen,
    setDiscoveredOpen,
    contactOpen,
    setContactOpen,
    disclaimerViewOpen,
    setDisclaimerViewOpen,
    tourOpen,
    setTourOpen,
    tourStep,
    setTourStep,
    walkthroughOpen,
    setWalkthroughOpen,
    passphraseMode,
    setPassphraseMode,
    profileModalMode,
    setProfileModalMode,
    quickOpen,
    setQuickOpen,
    quickMode,
    setQuickMode,
    quickInput,
    setQuickInput,
    quickRedactResult,
    setQuickRedactResult,
    quickRestoreResult,
    setQuickRestoreResult,
    quickMappingCache,
    setQuickMappingCache,
  };
}

export type Overlays = ReturnType<typeof useOverlays>;

// The current disclaimer version; below it the gate shows.
export const DISCLAIMER_VERSION = 1;

// Every sheet and modal turns them off; the security panel leaves them on.
export function shortcuts_blocked(o: Overlays, gateOpen: boolean): boolean {
  return (
    gateOpen ||
    o.walkthroughOpen ||
    o.profileModalMode !== null ||
    o.disclaimerViewOpen ||
    o.settingsOpen ||
    o.exportOpen ||
    o.discoveredOpen ||
    o.passphraseMode !== null ||
    o.quickOpen ||
    o.contactOpen ||
    o.tourOpen
  );
}
