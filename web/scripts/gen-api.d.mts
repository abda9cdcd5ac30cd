export const descriptionPath: string;
export const generatedPath: string;
export function generate(description: unknown): string;
