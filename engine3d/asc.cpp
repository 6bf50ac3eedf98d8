// 3D Studio ASCII objects: the vertex and face lists of the first object in
// the file, read by keyword scanning, then face normals, vertex normal sums
// and, on request, unit vertex normals and fixed texture coordinates.
//
// Reading follows the formatted-input rules of the C library: a token is a
// run of non-blank characters, numbers skip blanks first, and a number that
// does not parse stores nothing.  The scanner keeps the last token read; a
// scan compares it before reading on, so a token already read can satisfy
// the next scan, and a token that only begins with the keyword matches.
//
// Endings, each a report with status 2: a file that cannot be opened (or is
// not a regular file) says "dAh fiLe iz gONe!"; the end of the file inside a
// keyword or character scan says nothing; a file that would make the loader
// read or write outside its arrays (a count that is missing, negative or
// above ASC_MAX_COUNT, a corner index that is missing or outside the vertex
// list, a token longer than 255 characters, a number longer than that) says
// one line naming the file and the fault.  The scanner leaves a load by a
// jump back into load_asc, which owns no object that needs destroying.
#include "engine3d/engine3d.h"
#include "engine3d/engine3d_local.h"
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

enum {
    ASC_TOKEN_MAX = 255,        // characters a token may hold
    ASC_MAX_COUNT = 1000000,    // vertices or faces in one object
    ASC_STATUS = 2,             // every bad file ends with this status
};

// ---- module state ----
static FILE* asc_file;                      // the file being read, null between loads
static const char* asc_path;                // its name, for messages
static char asc_token[ASC_TOKEN_MAX + 1];   // the last token read, zero-terminated; empty at start
static int asc_eof;                         // set once a read has met the end of the file
static uint8_t asc_chunk[65536];            // the file's bytes, read a chunk at a time
static size_t asc_pos, asc_len;             // next byte and end of the chunk's valid bytes
static char asc_number[ASC_TOKEN_MAX + 2];  // text of the number being read
static Vertex* asc_vertices;                // arrays of the load in progress, released on a fatal ending
static Vertex* asc_model;
static Face* asc_faces;
static jmp_buf asc_back;                    // where a failing load goes back to, in load_asc
static Report* asc_report;                  // the caller's report of the load in progress

// Ends the load with status 2: a non-null message, after the file's name,
// is the report's text; a null one is the silent ending at the end of the
// file, whose report names the file for the line beside it.  The file and
// the arrays of the load in progress are released on the way.
[[noreturn]] static void asc_fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
static void asc_fail(const char* fmt, ...)
{
    if (fmt) {
        char why[400];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(why, sizeof why, fmt, ap);
        va_end(ap);
        report_fail(asc_report, ASC_STATUS, 0, "", "", "%s: %s\n", asc_path, why);
    } else {
        report_fail(asc_report, ASC_STATUS, 0, asc_path, "the file ends inside the object", "%s", "");
    }
    std::fclose(asc_file);
    asc_file = nullptr;
    std::free(asc_vertices);
    std::free(asc_model);
    std::free(asc_faces);
    asc_vertices = asc_model = nullptr;
    asc_faces = nullptr;
    std::longjmp(asc_back, 1);
}

static inline int next_char()
{
    if (asc_pos == asc_len) {
        if (asc_eof)
            return EOF;
        asc_pos = 0;
        asc_len = std::fread(asc_chunk, 1, sizeof asc_chunk, asc_file);
        if (asc_len == 0) {
            if (std::ferror(asc_file))
                asc_fail("the file cannot be read");
            asc_eof = 1;
            return EOF;
        }
    }
    return asc_chunk[asc_pos++];
}

// Gives back the character just read (never more than one).
static inline void unread_char(int c)
{
    if (c != EOF)
        asc_pos--;
}

// The C library's white space: space, and tab, line feed, vertical tab,
// form feed and carriage return (9 to 13).
static inline int is_blank(int c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

static int skip_blanks()
{
    int c;
    do
        c = next_char();
    while (is_blank(c));
    return c;
}

// Reads one token into asc_token.  At the end of the file with no token the
// buffer keeps the previous one.
static void read_token()
{
    int c = skip_blanks();
    if (c == EOF)
        return;
    int n = 0;
    while (c != EOF && !is_blank(c)) {
        if (n == ASC_TOKEN_MAX)
            asc_fail("a token is longer than %d characters", ASC_TOKEN_MAX);
        asc_token[n++] = (char)c;
        c = next_char();
    }
    asc_token[n] = 0;
    unread_char(c);
}

// Keeps c in the number's text; a number longer than a token is refused.
static void keep(int* n, int c)
{
    if (*n == ASC_TOKEN_MAX)
        asc_fail("a number is longer than %d characters", ASC_TOKEN_MAX);
    asc_number[(*n)++] = (char)c;
}

static int is_digit(int c)
{
    return c >= '0' && c <= '9';
}

enum { NUM_OK, NUM_NONE, NUM_RANGE };

// An optional sign and decimal digits.  NUM_NONE when no digit follows (the
// characters read stay consumed, as with the C library), NUM_RANGE when the
// value does not fit in 32 bits.
static int read_int(int32_t* out)
{
    int n = 0;
    int c = skip_blanks();
    int negative = c == '-';
    if (c == '+' || c == '-') {
        n++;
        c = next_char();
    }
    int digits = 0;
    int64_t v = 0;
    while (is_digit(c)) {
        if (++n > ASC_TOKEN_MAX)
            asc_fail("a number is longer than %d characters", ASC_TOKEN_MAX);
        digits++;
        if (v <= (int64_t)1 << 31)
            v = v * 10 + (c - '0');     // stops growing once out of range: at most 22 bits more
        c = next_char();
    }
    unread_char(c);
    if (!digits)
        return NUM_NONE;
    if (negative)
        v = -v;
    if (v < INT32_MIN || v > INT32_MAX)
        return NUM_RANGE;
    *out = (int32_t)v;
    return NUM_OK;
}

// Powers of ten that a double holds exactly.
static const double exact_pow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A decimal number with optional sign, fraction and exponent, rounded once
// to float.  When the text is not a number nothing is stored: the field
// keeps its value, as with the C library.
//
// Most numbers are digits m (below 2^53) times 10^k with |k| <= 22: one
// division or multiplication of two exact doubles rounds them correctly to
// double, and the double then rounds to the same float as the decimal
// itself unless it lies exactly halfway between two floats (no float
// boundary can lie between a number and its nearest double).  Those and all
// others go to strtof.
static void read_float(float* out)
{
    int n = 0;
    int c = skip_blanks();
    int negative = c == '-';
    if (c == '+' || c == '-') {
        keep(&n, c);
        c = next_char();
    }
    int digits = 0, significant = 0, exact = 1;
    uint64_t m = 0;
    int32_t k = 0;
    while (is_digit(c)) {
        keep(&n, c);
        digits++;
        if (m || c != '0') {
            if (significant < 19) {
                m = m * 10 + (uint64_t)(c - '0');
                significant++;
            } else {
                exact = 0;
            }
        }
        c = next_char();
    }
    if (c == '.') {
        keep(&n, c);
        c = next_char();
        while (is_digit(c)) {
            keep(&n, c);
            digits++;
            if (m || c != '0') {
                if (significant < 19) {
                    m = m * 10 + (uint64_t)(c - '0');
                    significant++;
                    k--;
                } else {
                    exact = 0;
                }
            } else {
                k--;
            }
            c = next_char();
        }
    }
    if (digits && (c == 'e' || c == 'E')) {
        keep(&n, c);
        c = next_char();
        int exp_negative = c == '-';
        if (c == '+' || c == '-') {
            keep(&n, c);
            c = next_char();
        }
        int exp_digits = 0;
        int32_t e = 0;
        while (is_digit(c)) {
            keep(&n, c);
            exp_digits++;
            if (e < 100000)
                e = e * 10 + (c - '0');
            c = next_char();
        }
        if (!exp_digits)
            digits = 0;     // "1e" is no number: a matching failure
        k += exp_negative ? -e : e;
    }
    unread_char(c);
    if (!digits)
        return;
    if (exact && m <= (uint64_t)1 << 53 && k >= -22 && k <= 22) {
        double d = k < 0 ? (double)m / exact_pow10[-k] : (double)m * exact_pow10[k];
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        if ((bits & 0x1fffffffu) != 0x10000000u) {
            float f = (float)d;
            *out = negative ? -f : f;
            return;
        }
    }
    asc_number[n] = 0;
    *out = std::strtof(asc_number, nullptr);    // out of range: +-inf or 0, as the library stores it
}

// Reads tokens until the first n characters of the buffer are the keyword;
// the buffer is compared before anything is read.
// Whether the first n characters of the token are the keyword's (strncmp's
// rule: the comparison ends where both strings end).
static int token_begins(const char* keyword, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        if (asc_token[i] != keyword[i])
            return 0;
        if (keyword[i] == 0)
            return 1;
    }
    return 1;
}

static void scan(const char* keyword, size_t n)
{
    while (!token_begins(keyword, n)) {
        read_token();
        if (asc_eof)
            asc_fail(nullptr);
    }
}

// Reads characters until c has been read.
static void scan_char(int c)
{
    int k;
    do {
        k = next_char();
        if (k == EOF)
            asc_fail(nullptr);
    } while (k != c);
}

static int32_t read_count(const char* what)
{
    int32_t count = 0;
    int r = read_int(&count);
    if (r == NUM_NONE)
        asc_fail("the %s count is not a number", what);
    if (r == NUM_RANGE || count < 0 || count > ASC_MAX_COUNT)
        asc_fail("the %s count is outside 0..%d", what, ASC_MAX_COUNT);
    return count;
}

// One corner: the label's character, one character skipped, the index.
static int32_t read_corner(char label, int32_t face, int32_t vertex_count)
{
    scan_char(label);
    next_char();
    int32_t index = 0;
    int r = read_int(&index);
    if (r == NUM_NONE && asc_eof)
        asc_fail(nullptr);  // the file ends inside the face list
    if (r == NUM_NONE)
        asc_fail("face %d: corner %c is not a number", face, label);
    if (r == NUM_RANGE)
        asc_fail("face %d: corner %c does not fit in 32 bits", face, label);
    if (index < 0 || index >= vertex_count)
        asc_fail("face %d: corner %c names vertex %d, but there are %d vertices", face, label, index,
                 vertex_count);
    return index;
}

static Vertex* alloc_vertices(int32_t n)
{
    // Zeroed: a coordinate that does not parse and the texture coordinates
    // of a vertex that never gets any read 0.
    Vertex* p = (Vertex*)std::calloc(n ? (size_t)n : 1, sizeof(Vertex));
    if (!p)
        asc_fail("no memory for %d vertices", n);
    return p;
}

int load_asc(const char* path, Mesh* mesh, int32_t bake_uv, Report* report)
{
    asc_path = path;
    asc_report = report;
    char reason[256];
    asc_file = open_data_file(path, reason, sizeof reason);
    if (!asc_file)
        return report_fail(report, ASC_STATUS, 0, path, reason, "dAh fiLe iz gONe!\n");
    if (setjmp(asc_back))
        return ASC_STATUS;
    asc_token[0] = 0;
    asc_eof = 0;
    asc_pos = asc_len = 0;

    scan("Vertices", 8);
    next_char();
    int32_t vertex_count = read_count("vertex");
    scan("Faces", 5);
    next_char();
    int32_t face_count = read_count("face");
    scan("Vertex", 6);
    scan("list:", 5);

    asc_vertices = alloc_vertices(vertex_count);
    asc_model = alloc_vertices(vertex_count);
    for (int32_t i = 0; i < vertex_count; i++) {
        Vertex* v = &asc_vertices[i];
        int32_t number;
        scan("Vertex", 6);
        read_int(&number);      // the file's own numbering is ignored
        read_token();           // the colon behind it
        read_token();           // "X:"
        read_float(&v->x);
        read_token();
        read_float(&v->y);
        read_token();
        read_float(&v->z);
    }

    scan("Face", 4);
    scan("list", 4);
    asc_faces = (Face*)std::calloc(face_count ? (size_t)face_count : 1, sizeof(Face));
    if (!asc_faces)
        asc_fail("no memory for %d faces", face_count);
    for (int32_t j = 0; j < face_count; j++) {
        Face* f = &asc_faces[j];
        int32_t number;
        scan("Face", 4);
        read_int(&number);
        read_token();
        f->a = read_corner('A', j, vertex_count);
        f->b = read_corner('B', j, vertex_count);
        f->c = read_corner('C', j, vertex_count);
    }
    std::fclose(asc_file);
    asc_file = nullptr;

    Vertex* vs = asc_vertices;
    for (int32_t j = 0; j < face_count; j++) {
        Face* f = &asc_faces[j];
        const Vertex &a = vs[f->a], &b = vs[f->b], &c = vs[f->c];
        float n[3];
        vec_cross(n, a.x - c.x, a.y - c.y, a.z - c.z, b.x - c.x, b.y - c.y, b.z - c.z);
        vec_normalize(n);
        f->nx = n[0];
        f->ny = n[1];
        f->nz = n[2];
    }
    // One pass over the faces; a vertex named twice by a face counts twice.
    for (int32_t j = 0; j < face_count; j++) {
        const Face* f = &asc_faces[j];
        const int32_t corner[3] = {f->a, f->b, f->c};
        for (int k = 0; k < 3; k++) {
            Vertex* v = &vs[corner[k]];
            v->nx += f->nx;
            v->ny += f->ny;
            v->nz += f->nz;
            v->use_count++;
        }
    }

    if (bake_uv == 1) {
        for (int32_t i = 0; i < vertex_count; i++) {
            Vertex* v = &vs[i];
            if (v->use_count != 0) {
                float n[3] = {fround((double)v->nx / v->use_count),
                              fround((double)v->ny / v->use_count),
                              fround((double)v->nz / v->use_count)};
                vec_normalize(n);
                v->nx = n[0];
                v->ny = n[1];
                v->nz = n[2];
            } else {
                counten_ble_0();
            }
            if (v->nz != 0.0f) {
                v->u = texel_coord(v->nx, v->nz, 3.141592653589793);
                v->v = texel_coord(v->ny, v->nz, 3.141592653589793);
            }
        }
    }
    std::memcpy(asc_model, vs, (size_t)vertex_count * sizeof(Vertex));

    mesh->vertices = asc_vertices;
    mesh->model = asc_model;
    mesh->faces = asc_faces;
    mesh->vertex_count = vertex_count;
    mesh->face_count = face_count;
    asc_vertices = asc_model = nullptr;
    asc_faces = nullptr;
    return 0;
}

void free_object(Mesh* mesh)
{
    std::free(mesh->vertices);
    std::free(mesh->model);
    std::free(mesh->faces);
}
