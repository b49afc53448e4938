// Page entry: mounts the root view into #root.
import { render } from "preact";
import { App } from "./shell/app";
import "./styles/index.css";

const root = document.getElementById("root");
if (root) render(<App />, root);
