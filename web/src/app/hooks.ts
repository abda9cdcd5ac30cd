// Effects of the page, each named after what it does.
import { useEffect, useRef, useState } from "react";
import type { Bridge } from "../api/bridge";
import type { Controller } from "../state/controller";
import type { Theme } from "../state/types";

/** Routes every `agent:stream` batch into the store, for the page's life. */
export function useChunkRouting(bridge: Bridge, ctl: Controller): void {
  useEffect(() => bridge.subscribe(ctl.onChunks), [bridge, ctl]);
}

/** Runs the start sequence once. */
export function useStartSequence(ctl: Controller): void {
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void ctl.session.start();
    void ctl.turns.resumeTurns();
  }, [ctl]);
}

/** Sets `data-theme` on the document; "system" follows the system's preference. */
export function useThemeOnDocument(theme: Theme): void {
  useEffect(() => {
    const root = document.documentElement;
    if (theme !== "system") {
      root.dataset.theme = theme;
      return;
    }
    const media = window.matchMedia?.("(prefers-color-scheme: light)");
    const apply = () => {
      root.dataset.theme = media?.matches ? "light" : "dark";
    };
    apply();
    media?.addEventListener("change", apply);
    return () => media?.removeEventListener("change", apply);
  }, [theme]);
}

/** The current time, refreshed every `ms` while `active`. */
export function useTicker(active: boolean, ms: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return;
    setNow(Date.now());
    const t = setInterval(() => setNow(Date.now()), ms);
    return () => clearInterval(t);
  }, [active, ms]);
  return now;
}

/** A value that follows `value` at most every `ms` while `throttle` is on. */
export function useThrottled<T>(value: T, ms: number, throttle: boolean): T {
  const [shown, setShown] = useState(value);
  const last = useRef(0);
  useEffect(() => {
    if (!throttle) {
      last.current = Date.now();
      setShown(value);
      return;
    }
    const wait = ms - (Date.now() - last.current);
    if (wait <= 0) {
      last.current = Date.now();
      setShown(value);
      return;
    }
    const t = setTimeout(() => {
      last.current = Date.now();
      setShown(value);
    }, wait);
    return () => clearTimeout(t);
  }, [value, ms, throttle]);
  return throttle ? shown : value;
}

/** A flag that turns itself off `ms` after it was turned on (the "已复制" hint). */
export function useFlash(ms: number): [boolean, () => void] {
  const [on, setOn] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  return [
    on,
    () => {
      setOn(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setOn(false), ms);
    },
  ];
}
