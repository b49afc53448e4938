// Page entry: mounts the root into #root.
import { render } from "preact";
import { AppRoot } from "./shell/AppRoot";
import "./styles/index.css";

const root = document.getElementById("root");
if (root) render(<AppRoot />, root);
