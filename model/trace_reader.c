/*
 * Loads a trace into the model's hidden arrays when the search starts
 * (protocol.pml, compiled with -DTRACE). model/check_trace.py writes the
 * trace as one step per line, three numbers: step, run (255 for none),
 * value; the file is named by MTP_TRACE. With MTP_TRACE_PREFIX set, the
 * steps are a prefix of a run rather than a whole one.
 */
#include <stdio.h>
#include <stdlib.h>

#define TRACE_MAX 1024 /* as in protocol.pml */

extern unsigned char trace_step[TRACE_MAX], trace_run[TRACE_MAX], trace_value[TRACE_MAX];
extern unsigned char trace_prefix;
extern short trace_length;

void LoadTrace(void) {
    static int loaded;
    const char* path = getenv("MTP_TRACE");
    FILE* file;
    int step, run, value;
    if (loaded) return;
    loaded = 1;
    file = path ? fopen(path, "r") : NULL;
    if (!file) {
        fprintf(stderr, "trace_reader: cannot read the trace MTP_TRACE=%s\n", path ? path : "");
        exit(2);
    }
    while (fscanf(file, "%d %d %d", &step, &run, &value) == 3) {
        if (trace_length == TRACE_MAX) {
            fprintf(stderr, "trace_reader: more than %d steps in %s\n", TRACE_MAX, path);
            exit(2);
        }
        trace_step[trace_length] = (unsigned char)step;
        trace_run[trace_length] = (unsigned char)run;
        trace_value[trace_length] = (unsigned char)value;
        trace_length++;
    }
    fclose(file);
    trace_prefix = getenv("MTP_TRACE_PREFIX") != NULL;
}
