/* Writes a small survey with the installed library and reads it back. */
#include <stdio.h>
#include <string.h>

#include <img.h>

/* Writes a move, a leg and a label, then compares the item codes, the last point and the strings
   read back. A step that fails has its own exit status. */
int main(int argc, char **argv) {
    if (argc != 2) return 2;
    img *out = img_open_write_cs(argv[1], "from C", NULL, 0);
    if (!out) return 3;
    img_write_item(out, IMG_ITEM_MOVE, 0, NULL, 0, 0, 0);
    img_write_item(out, IMG_ITEM_LINE, 0, "c", 1, 2, 3);
    img_write_item(out, IMG_ITEM_LABEL, 0x02, "c.1", 1, 2, 3);
    if (!img_close(out)) return 4;

    img *in = img_open_survey(argv[1], NULL);
    if (!in) return 5;
    img_point p;
    int codes[4], n = 0;
    while (n < 4 && (codes[n] = img_read_item(in, &p)) >= 0) ++n;
    /* A fourth item would make n 4. The label and title are reached through in, so they are
       compared before it is closed. */
    int ok = n == 3 && codes[0] == IMG_ITEM_MOVE && codes[1] == IMG_ITEM_LINE &&
             codes[2] == IMG_ITEM_LABEL && strcmp(in->label, "c.1") == 0 && p.z == 3.0 &&
             strcmp(in->title, "from C") == 0;
    img_close(in);
    puts(ok ? "ok" : "wrong items");
    return ok ? 0 : 1;
}
