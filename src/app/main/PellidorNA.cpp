#include "app/Application.h"

int main(int argc, char **argv)
{
    return app::RunApplication(app::Variant::PellidorNA(), argc, argv);
}
