// Passage walls in 3D: the tubes of api/walls.bin (from the cross-sections) and of
// api/splay-walls.bin (from the splays), fetched and decoded in the worker the first time their
// layer is shown, then drawn in their legs' colours and with a light from the eye. Turning and
// zooming change uniforms only, a colour mode the texture of the legs' colours.
import * as THREE from 'three';
import { COMMON } from './scene.js';
import { NO_INDEX as NO_LEG } from './flags.js';

export const TUBE_LAYERS = { walls: 'api/walls.bin', splayWalls: 'api/splay-walls.bin' };

// Made when first needed: scene.js, whose shader parts it takes, imports this module too.
const tubeVertex = () => `${COMMON}
uniform sampler2D uLegColour;
in vec3 position;
in vec4 normal;
in uint leg;
uniform vec3 uLight;
uniform vec3 uWall;
out vec3 vColour;
void main() {
  gl_Position = uMatrix * vec4(position, 1.0);
  // The colour of the leg's middle: the mean of its ends' colours.
  int w = textureSize(uLegColour, 0).x;
  vec3 c = leg == ${NO_LEG}u ? uWall / 255.0
    : 0.5 * (texelFetch(uLegColour, at(2u * leg, w), 0).rgb + texelFetch(uLegColour, at(2u * leg + 1u, w), 0).rgb);
  float n = length(normal.xyz);
  // Both sides lit alike: a wall seen from inside a passage reads as one seen from outside.
  float light = n > 0.0 ? abs(dot(normal.xyz / n, uLight)) : 1.0;
  vColour = c * (0.35 + 0.65 * light);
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

// A mesh of one layer's walls; uniforms give the legs' colours (uLegColour) and the stations'
// positions.
export function tubeMesh(walls, uniforms, matrix, wallColour) {
  const g = new THREE.BufferGeometry();
  const drop = (a) => { a.onUpload(function () { this.array = null; }); return a; };
  g.setAttribute('position', drop(new THREE.BufferAttribute(walls.positions, 3)));
  g.setAttribute('normal', drop(new THREE.BufferAttribute(walls.normals, 4, true)));
  g.setAttribute('leg', drop(new THREE.BufferAttribute(walls.vertexLeg, 1)));
  g.setIndex(drop(new THREE.BufferAttribute(walls.indices, 1)));
  const material = new THREE.RawShaderMaterial({
    glslVersion: THREE.GLSL3, vertexShader: tubeVertex(), fragmentShader: TUBE_FRAGMENT,
    uniforms: { ...uniforms, uMatrix: matrix, uLight: { value: new THREE.Vector3(0, 0, 1) },
      uWall: { value: new THREE.Vector3(...wallColour) } },
    depthTest: true, depthWrite: true, side: THREE.DoubleSide,
  });
  return new THREE.Mesh(g, material);
}
