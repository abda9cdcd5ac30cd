export function mockPayPage(url: string): string;
