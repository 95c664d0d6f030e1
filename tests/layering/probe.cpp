// One include of a project header from the level of one library target: the
// layering tests build it with LAYER_PROBE_HEADER set to a header of that
// library or a layer below it (it must compile) or of a layer it must not see
// (it must fail, the header not found).
#include LAYER_PROBE_HEADER

int main()
{
    return 0;
}
