import { act, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { Modal } from "../src/ui/common/Modal";

// React reports updates outside act() unless told this is a test.
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;

beforeEach(() => {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

/** A page with a button that opens a dialog of three controls, which can open a second dialog. */
function Page() {
  const [open, setOpen] = useState(false);
  const [inner, setInner] = useState(false);
  return (
    <>
      <button onClick={() => setOpen(true)}>打开</button>
      <button>背后</button>
      {open && (
        <Modal label="外层" onEscape={() => setOpen(false)}>
          <input aria-label="名称" />
          <button disabled>不可用</button>
          <button onClick={() => setInner(true)}>再开一个</button>
          <button onClick={() => setOpen(false)}>关闭</button>
          {inner && (
            <Modal label="内层" onEscape={() => setInner(false)}>
              <button>甲</button>
              <button>乙</button>
            </Modal>
          )}
        </Modal>
      )}
    </>
  );
}

const byText = (text: string) =>
  [...document.querySelectorAll<HTMLElement>("button, input")].find(
    (el) => el.textContent === text || el.getAttribute("aria-label") === text,
  )!;
const press = (key: string, shiftKey = false) =>
  act(() => {
    (document.activeElement ?? document.body).dispatchEvent(
      new KeyboardEvent("keydown", { key, shiftKey, bubbles: true, cancelable: true }),
    );
  });
const click = (text: string) => act(() => byText(text).click());
const focused = () => document.activeElement?.textContent || document.activeElement?.getAttribute("aria-label");

describe("the modal frame", () => {
  it("keeps Tab inside the dialog and gives the focus back when it closes", () => {
    act(() => root.render(<Page />));
    byText("打开").focus();
    click("打开");
    expect(focused()).toBe("名称");
    press("Tab", true); // from the first control to the last
    expect(focused()).toBe("关闭");
    press("Tab"); // from the last to the first, skipping the disabled one
    expect(focused()).toBe("名称");
    // Focus sent behind the backdrop comes back into the dialog.
    act(() => byText("背后").focus());
    expect(focused()).toBe("名称");
    press("Escape");
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(focused()).toBe("打开");
  });

  it("lets only the innermost of two dialogs hold the focus, then returns it to the outer one", () => {
    act(() => root.render(<Page />));
    byText("打开").focus();
    click("打开");
    act(() => byText("再开一个").focus());
    click("再开一个");
    expect(focused()).toBe("甲");
    press("Tab", true);
    expect(focused()).toBe("乙");
    act(() => byText("关闭").focus()); // a control of the outer dialog
    expect(focused()).toBe("甲");
    press("Escape");
    expect(focused()).toBe("再开一个");
    // The outer dialog wraps Tab again.
    act(() => byText("名称").focus());
    press("Tab", true);
    expect(focused()).toBe("关闭");
  });
});
