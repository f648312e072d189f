// The page on the survey of many short legs (pictures.mjs), for the tests of its reduced still
// picture: opened under the test's own file name, or the test skipped where every leg is drawn
// within a moving frame's time, so that no reduced picture is made to check.
import { open, writeFixture } from './harness.mjs';
import { shortLegs } from './pictures.mjs';
import { MOVING_MS } from '../../static/viewer/js/motion.js';

// The opened page, context and errors, or null once the test is skipped (its context closed).
export async function openShortLegs(t, name) {
  const opened = await open(writeFixture(name, shortLegs()));
  // SwiftShader draws 300 000 legs slowly on a busy machine (and the sanitized build more slowly
  // still): each wait is for a state, so it may take as long as the test's own limit.
  opened.page.setDefaultTimeout(300000);
  let first;
  try {
    first = await opened.page.evaluate(() => window.vorda.frames());
  } catch (e) {
    await opened.context.close();
    throw e;
  }
  if (first.still > MOVING_MS) return opened;
  t.skip(`every leg drawn within a moving frame's time (${first.still} ms): no reduced picture to check`);
  await opened.context.close();
  return null;
}
