// libFuzzer target: load_asc on arbitrary text, baked and not.  A bad file
// must come back with status 2, never read or write outside the arrays
// (AddressSanitizer watches).
#include "engine3d/engine3d.h"
#include "tools/fuzz/fuzz.h"
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const char* path = fuzz_scratch(data + 1, size - 1);
    if (!path)
        return 0;
    static Mesh mesh;
    mesh = Mesh();
    Report report;
    int status = load_asc(path, &mesh, data[0] & 1, &report);
    if (status == 0) {
        // Touch every record the renderer would read.
        volatile float sum = 0;
        for (int32_t j = 0; j < mesh.face_count; j++) {
            const Face& f = mesh.faces[j];
            sum = sum + mesh.model[f.a].x + mesh.model[f.b].y + mesh.model[f.c].z;
        }
        free_object(&mesh);
    } else if (status != 2 || report.status != 2) {
        std::abort();   // every bad object file ends with status 2
    }
    return 0;
}
