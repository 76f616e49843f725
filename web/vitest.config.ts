import { defineConfig, mergeConfig } from 'vitest/config';
import { fileURLToPath } from 'node:url';
import viteConfig from './vite.config';

const nodeModules = fileURLToPath(new URL('./node_modules/', import.meta.url));

// Tests live outside web/ (tests/web, and page tests of other areas under tests/<area>/web), so
// their bare imports are pointed at this project's node_modules.
export default mergeConfig(
  viteConfig as Record<string, unknown>,
  defineConfig({
    resolve: {
      alias: [{ find: /^(playwright-core|preact|lucide-preact)(\/.*)?$/, replacement: `${nodeModules}$1$2` }],
    },
    server: { fs: { allow: ['..'] } },
    test: {
      dir: '..',
      // Page tests each drive a browser; one file at a time on this small machine.
      fileParallelism: false,
      projects: [
        {
          extends: true,
          test: { name: 'unit', environment: 'node', include: ['tests/web/unit/**/*.test.ts'] },
        },
        {
          extends: true,
          test: {
            name: 'web',
            environment: 'node',
            include: ['tests/web/browser/**/*.test.ts', 'tests/*/web/**/*.test.ts'],
            testTimeout: 30_000,
            hookTimeout: 60_000,
            globalSetup: ['../tests/web/support/global-setup.ts'],
          },
        },
      ],
    },
  }),
);
