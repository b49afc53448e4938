// Page entry: mounts the root into #root.
import { render } from "preact";
import { in_app_shell } from "./bridge/bridge";
import { install_updater_mock } from "./bridge/preview";
import { AppRoot } from "./shell/AppRoot";
import "./styles/index.css";

// In an ordinary browser, scripts of the same page can drive the preview's update status.
if (!in_app_shell()) install_updater_mock();

const root = document.getElementById("root");
if (root) render(<AppRoot />, root);
