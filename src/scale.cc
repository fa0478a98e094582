#include "scale.h"

std::vector<WeightList> makeWeightTable(int32_t, int32_t) { return {}; }
Scaler::Scaler(int32_t width, int32_t height, RowSink& out) : width_(width), height_(height), out_(out) {}
void Scaler::begin(int32_t, int32_t, bool) {}
void Scaler::row(const Rgba16*) {}
void Scaler::end() {}
