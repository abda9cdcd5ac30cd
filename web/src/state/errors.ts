import type { RetryNotice } from "../api/generated";

/** The text of a failure as the page shows it. */
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  return typeof e === "string" ? e : String(e);
}

/** A model-service failure as a sentence with the next step; `settings` offers 模型服务. */
export interface ExplainedError {
  sentence: string;
  settings: boolean;
}

function hostOf(baseURL: string): string {
  try {
    return new URL(baseURL).host || baseURL;
  } catch {
    return baseURL || "模型服务";
  }
}

const STATUS = /status(?: code)?:\s*(\d{3})/i;

/**
 * Reads a failed turn's error text (as the backend words it) and says what
 * happened and what to do next; null when the text names nothing known, and
 * the page shows it as it is.
 */
export function explainModelError(text: string, baseURL: string): ExplainedError | null {
  const t = text.toLowerCase();
  const status = Number(STATUS.exec(text)?.[1] ?? 0);
  if (t.includes("not configured yet"))
    return { sentence: "还没有配置模型服务，去模型服务填写地址和 API Key", settings: true };
  if (
    status === 401 ||
    status === 403 ||
    /invalid[ _-]?(api[ _-]?)?(key|token)|incorrect api key|unauthorized|无效的令牌|令牌.*(过期|无效)/.test(t)
  )
    return { sentence: "API Key 无效，去模型服务检查", settings: true };
  if (
    /couldn't connect|could not connect|failed to connect|connection refused|could not resolve|couldn't resolve|name or service not known|timeout was reached|timed out|ssl connect error|network is unreachable/.test(
      t,
    )
  )
    return { sentence: `连不上 ${hostOf(baseURL)}，检查地址或网络`, settings: true };
  if (status === 402 || /insufficient[_ ](quota|balance)|quota|余额不足|额度/.test(t))
    return { sentence: "额度不足，充值或换一个 API Key 后再试", settings: true };
  if (status === 429 || /rate limit|too many requests/.test(t))
    return { sentence: "被限流，已重试仍未成功，稍等一会儿再发送", settings: false };
  if (status === 404 || /model.*(not found|does not exist|not exist)|no such model|模型.*不存在/.test(t))
    return { sentence: "模型或地址不可用，去模型服务检查模型名和地址", settings: true };
  if (status >= 500) return { sentence: `模型服务出错（${status}），稍后重试`, settings: false };
  return null;
}

/** "被限流，12 秒后重试（2/3）" and its kin for a server error. */
export function retryText(r: RetryNotice): string {
  const when = r.delaySeconds > 0 ? `${r.delaySeconds} 秒后重试` : "马上重试";
  const what = r.status === 429 ? "被限流" : r.status > 0 ? `模型服务暂时出错（${r.status}）` : "模型服务暂时不可用";
  return `${what}，${when}（${r.attempt}/${r.attempts}）`;
}
