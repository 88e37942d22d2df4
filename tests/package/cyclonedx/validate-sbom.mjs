// Checks a CycloneDX JSON bill of materials against CycloneDX's own JSON
// schema (the strict one: no field the schema does not name), through the CycloneDX
// JavaScript library's validator, which runs ajv over the schema files that
// the library ships. Nothing of the launcher's own code reads the file here.
//
//   node validate-sbom.mjs FILE
//
// Exit status: 0 valid, 1 invalid (the schema's errors on stderr), 2 usage
// or a file that is not JSON.
import { readFileSync } from 'node:fs';
import { Spec, Validation } from '@cyclonedx/cyclonedx-library';

const [file] = process.argv.slice(2);
if (process.argv.length !== 3) {
  console.error('usage: node validate-sbom.mjs FILE');
  process.exit(2);
}
let text, version;
try {
  text = readFileSync(file, 'utf8');
  version = JSON.parse(text).specVersion;
} catch (error) {
  console.error(`validate-sbom: ${file}: ${error.message}`);
  process.exit(2);
}
if (!Object.values(Spec.Version).includes(version)) {
  console.error(`validate-sbom: ${file}: specVersion ${JSON.stringify(version)} is not a CycloneDX version`);
  process.exit(1);
}
const errors = await new Validation.JsonStrictValidator(version).validate(text);
if (errors !== null) {
  console.error(`validate-sbom: ${file} is not valid CycloneDX ${version} JSON:`);
  console.error(JSON.stringify(errors, null, 2));
  process.exit(1);
}
console.log(`${file}: valid CycloneDX ${version} JSON (strict schema)`);
