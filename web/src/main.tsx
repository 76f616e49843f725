import { render } from "preact";
import "@fontsource-variable/space-grotesk/wght.css";
import "./styles/app.css";
import { App } from "./App";

render(<App />, document.getElementById("root")!);
