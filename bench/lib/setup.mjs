// What the dictation benchmarks set up around the program: a private network namespace (so the
// reference service can take the address the program was built for), the service on a free port
// behind the timing proxy on that address, a text field of our own and a guest session in the
// keychain (tests/e2e/lib/dictation.mjs).
import { fileURLToPath } from 'node:url';
import {
  inOwnNetwork,
  openField,
  startServiceBehindProxy,
  storeGuestSession,
} from '../../tests/e2e/lib/dictation.mjs';

/** Runs the script at `scriptUrl` again with its arguments inside a private network namespace and
 * ends this outer run with the inner run's status; returns in the inner run (or where there are
 * no namespaces). */
export function enterOwnNetwork(scriptUrl) {
  if (inOwnNetwork(fileURLToPath(scriptUrl), { asTest: false, args: process.argv.slice(2) })) process.exit();
}

/** The service, the timing proxy in front of it (`proxyOptions` as timingProxy takes them), the
 * field (`open()`, by default our X11 field) and a guest session stored for the program;
 * `close()` ends the field, the proxy and the service. */
export async function startBench({ proxyOptions, open = openField } = {}) {
  const service = await startServiceBehindProxy(proxyOptions);
  const field = await open();
  await storeGuestSession(service);
  return {
    service,
    proxy: service.proxy,
    field,
    async close() {
      await field.close();
      await service.close();
    },
  };
}
