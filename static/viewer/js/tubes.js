// Passage walls in 3D: the tubes of api/walls.bin (from the cross-sections) and of
// api/splay-walls.bin (from the splays), fetched and decoded in the worker the first time their
// layer is shown, then drawn with the legs' colours and a light from the eye. Turning, zooming
// and colour modes change uniforms only.
import * as THREE from 'three';
import { COMMON, LEG_COLOUR } from './scene.js';

export const TUBE_LAYERS = { walls: 'api/walls.bin', splayWalls: 'api/splay-walls.bin' };
const NO_LEG = 0xffffffff;

// Made when first needed: scene.js, whose shader parts it takes, imports this module too.
const tubeVertex = () => `${COMMON}
${LEG_COLOUR}
in vec3 position;
in vec4 normal;
in uint leg;
uniform vec3 uLight;
uniform vec3 uWall;
out vec3 vColour;
void main() {
  gl_Position = uMatrix * vec4(position, 1.0);
  vec3 c = leg == ${NO_LEG}u ? uWall : legColour(legAt(leg), position);
  float n = length(normal.xyz);
  // Both sides lit alike: a wall seen from inside a passage reads as one seen from outside.
  float light = n > 0.0 ? abs(dot(normal.xyz / n, uLight)) : 1.0;
  vColour = c * (0.35 + 0.65 * light) / 255.0;
}`;

const TUBE_FRAGMENT = `precision highp float;
in vec3 vColour;
out vec4 fragColour;
void main() { fragColour = vec4(vColour, 1.0); }`;

// Views nearer than this to plan or to elevation, in degrees of tilt, show the walls from the
// cross-sections as outlines, which read better there.
const OUTLINE_TILT = 5;

// Whether a view shows the tubes of that layer, or the outlines.
export function showsTubes(kind, tilt) {
  if (kind !== 'walls') return true;
  const t = Math.abs(tilt);
  return t > OUTLINE_TILT && t < 90 - OUTLINE_TILT;
}

// A mesh of one layer's walls, sharing the legs' colour uniforms (and so their mode).
export function tubeMesh(walls, colourUniforms, matrix, wallColour) {
  const g = new THREE.BufferGeometry();
  const drop = (a) => { a.onUpload(function () { this.array = null; }); return a; };
  g.setAttribute('position', drop(new THREE.BufferAttribute(walls.positions, 3)));
  g.setAttribute('normal', drop(new THREE.BufferAttribute(walls.normals, 4, true)));
  g.setAttribute('leg', drop(new THREE.BufferAttribute(walls.vertexLeg, 1)));
  g.setIndex(drop(new THREE.BufferAttribute(walls.indices, 1)));
  const material = new THREE.RawShaderMaterial({
    glslVersion: THREE.GLSL3, vertexShader: tubeVertex(), fragmentShader: TUBE_FRAGMENT,
    uniforms: { ...colourUniforms, uMatrix: matrix, uLight: { value: new THREE.Vector3(0, 0, 1) },
      uWall: { value: new THREE.Vector3(...wallColour) } },
    depthTest: true, depthWrite: true, side: THREE.DoubleSide,
  });
  return new THREE.Mesh(g, material);
}
