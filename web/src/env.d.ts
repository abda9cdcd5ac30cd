/// <reference types="vite/client" />
declare const __QUORRIN_MOCK__: boolean;
