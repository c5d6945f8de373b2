// The windmill picture: eight placements of the three meshes, drawn in
// painter's order once per frame.
#pragma once

// Draws sky, grass, mill body, roof, the three blades at fan_angle and the sun.
void render_scene();
