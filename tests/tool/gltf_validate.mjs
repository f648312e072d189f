// Prints the Khronos glTF validator's report of each file named, one JSON object a line.
import validator from 'gltf-validator';
import { readFileSync } from 'node:fs';

for (const file of process.argv.slice(2)) {
  const report = await validator.validateBytes(new Uint8Array(readFileSync(file)));
  const { numErrors, numWarnings, numInfos, messages } = report.issues;
  console.log(JSON.stringify({ file, numErrors, numWarnings, numInfos, messages: messages.slice(0, 10), info: report.info }));
}
