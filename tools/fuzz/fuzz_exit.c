/* Lets a fuzz target survive the loaders' deliberate endings.  A bad input
 * ends the program through exit(), from our loaders or from libjpeg's
 * standard error manager; while a target is running, exit() instead jumps
 * back into it, which then counts the input as handled.  Outside a target
 * exit() is the C library's. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <jpeglib.h>

jmp_buf fuzz_exit_jump;     /* where exit() returns to while armed */
int fuzz_exit_armed;
int fuzz_exit_status;
FILE* fuzz_jpeg_file;       /* the stream libjpeg was last given, and its descriptor */
int fuzz_jpeg_fd = -1;

void exit(int status)
{
    if (fuzz_exit_armed) {
        fuzz_exit_armed = 0;
        fuzz_exit_status = status;
        fflush(stdout);
        longjmp(fuzz_exit_jump, 1);
    }
    void (*real)(int) = (void (*)(int))dlsym(RTLD_NEXT, "exit");
    real(status);
    _Exit(status);
}

/* Records the stream, so that a target can close it after libjpeg's error
 * manager has ended the decode (the library frees its own memory first). */
void jpeg_stdio_src(j_decompress_ptr cinfo, FILE* infile)
{
    void (*real)(j_decompress_ptr, FILE*) =
        (void (*)(j_decompress_ptr, FILE*))dlsym(RTLD_NEXT, "jpeg_stdio_src");
    fuzz_jpeg_file = infile;
    fuzz_jpeg_fd = fileno(infile);
    real(cinfo, infile);
}

/* After a jump back: closes the stream unless the loader closed it itself. */
void fuzz_close_jpeg_file(void)
{
    if (fuzz_jpeg_file && fuzz_jpeg_fd >= 0 && fcntl(fuzz_jpeg_fd, F_GETFD) != -1)
        fclose(fuzz_jpeg_file);
    fuzz_jpeg_file = NULL;
    fuzz_jpeg_fd = -1;
}
