// Reads a survey file with the installed library and counts its stations.
#include <img.h>

#include <cstdio>
#include <string>

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    img *in = img_open_survey(argv[1], nullptr);
    if (!in) return 3;
    img_point p;
    int code, stations = 0;
    std::string last;
    while ((code = img_read_item(in, &p)) >= 0)
        if (code == IMG_ITEM_LABEL) ++stations, last = in->label;
    img_close(in);
    std::printf("%d %s\n", stations, last.c_str());
    return code == IMG_ITEM_STOP && stations == 1 && last == "c.1" ? 0 : 1;
}
