/**
 * Once per "web" test run: starts the reference service (when its binary is built) and builds the
 * pages with that service's origin into a temporary dist folder. Provides `distDir`,
 * `serviceOrigin` ("" when no service could be started) and `serviceOutbox` to the tests.
 */
import type { TestProject } from 'vitest/node';
import { build } from 'vite';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { findServerBinary, startService, type Service } from './service';

declare module 'vitest' {
  export interface ProvidedContext {
    distDir: string;
    serviceOrigin: string;
    serviceOutbox: string;
    serviceProblem: string;
    /** The service origin the pages were built with (also set when no service runs). */
    pagesServiceOrigin: string;
  }
}

export default async function setup(project: TestProject) {
  const webDir = fileURLToPath(new URL('../../../web', import.meta.url));
  let service: Service | undefined;
  let problem = '';
  const bin = await findServerBinary();
  if (!bin)
    problem =
      'reference service binary not found (build with -DVELMORA_BUILD_SERVER=ON or set VELMORA_SERVER_BIN)';
  else {
    try {
      service = await startService(bin);
    } catch (e) {
      problem = String(e);
    }
  }
  const dist = await mkdtemp(join(tmpdir(), 'velmora-dist-'));
  // Without a service the pages still need an origin; port 9 (discard) refuses connections.
  const pagesOrigin = service?.origin ?? 'http://127.0.0.1:9';
  process.env.VITE_SERVICE_ORIGIN = pagesOrigin;
  await build({
    root: webDir,
    configFile: join(webDir, 'vite.config.ts'),
    logLevel: 'warn',
    build: { outDir: dist, emptyOutDir: true },
  });
  project.provide('distDir', dist);
  project.provide('serviceOrigin', service?.origin ?? '');
  project.provide('serviceOutbox', service?.outbox ?? '');
  project.provide('serviceProblem', problem);
  project.provide('pagesServiceOrigin', pagesOrigin);
  return async () => {
    await service?.stop();
    await rm(dist, { recursive: true, force: true });
  };
}
