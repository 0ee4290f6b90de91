#pragma once
// The layer image command's operations that run the image effects (effects.h): each
// takes the front end's arguments, allocates with the size checks and reports, runs the
// effect and delivers the result. 0, or -1 after reporting.
namespace koromi::graphics {

struct ImageOpArgs;

int op_scale(ImageOpArgs& a);    // 24..28
int op_rotate(ImageOpArgs& a);   // 29, 30
int op_mosaic(ImageOpArgs& a);   // 46
int op_blur(ImageOpArgs& a);     // 47..52
int op_shuffle(ImageOpArgs& a);  // 53
int op_wave(ImageOpArgs& a);     // 54..56
int op_twirl(ImageOpArgs& a);    // 62

}  // namespace koromi::graphics
