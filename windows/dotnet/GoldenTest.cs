// The managed wrapper's test, run by the Windows suite under mono: binarizes
// the golden pages (PGM files listed in pages.txt, from
// tests/packaging/golden_pages.sh) through Morvane.Net.dll and writes each
// result as PBM, to be compared with the command's; then checks that each
// kind of refused call raises the documented exception and leaves the
// output as it was.
//   mono GoldenTest.exe PAGES_DIR OUT_DIR
using System;
using System.IO;
using Morvane;

internal static class GoldenTest
{
    private static int failures;

    private static void Fail(string what)
    {
        Console.Error.WriteLine("FAIL: " + what);
        ++failures;
    }

    // A raw 8-bit PGM as the library takes it: rows bottom-up, the width a
    // multiple of 4 (as the golden pages are).
    private static byte[] ReadPgm(string path, out int width, out int height)
    {
        byte[] data = File.ReadAllBytes(path);
        int at = 0;
        string[] fields = new string[4];
        for (int i = 0; i < 4; ++i)
        {
            while (char.IsWhiteSpace((char)data[at])) ++at;
            int start = at;
            while (!char.IsWhiteSpace((char)data[at])) ++at;
            fields[i] = System.Text.Encoding.ASCII.GetString(data, start, at - start);
        }
        ++at;
        if (fields[0] != "P5" || fields[3] != "255") throw new InvalidDataException(path + ": not a raw PGM");
        width = int.Parse(fields[1]);
        height = int.Parse(fields[2]);
        if (width % 4 != 0) throw new InvalidDataException(path + ": width not a multiple of 4");
        byte[] page = new byte[width * height];
        for (int y = 0; y < height; ++y) Array.Copy(data, at + y * width, page, (height - 1 - y) * width, width);
        return page;
    }

    // PBM: top row first, a set bit black, the bits past the last column 0.
    private static void WritePbm(string path, byte[] bits, int width, int height)
    {
        int stride = Binarizer.OutputStride(width), rowBytes = (width + 7) / 8;
        using (var file = new FileStream(path, FileMode.Create))
        {
            byte[] header = System.Text.Encoding.ASCII.GetBytes("P4\n" + width + " " + height + "\n");
            file.Write(header, 0, header.Length);
            byte[] row = new byte[rowBytes];
            for (int y = 0; y < height; ++y)
            {
                for (int i = 0; i < rowBytes; ++i) row[i] = (byte)~bits[(height - 1 - y) * stride + i];
                if (width % 8 != 0) row[rowBytes - 1] &= (byte)(0xFF00 >> (width % 8));
                file.Write(row, 0, rowBytes);
            }
        }
    }

    private static void ExpectRefusal(string what, ResultCode expected, Action call, byte[] output)
    {
        byte[] before = (byte[])output.Clone();
        try
        {
            call();
            Fail(what + ": no exception");
        }
        catch (MorvaneArgumentException e)
        {
            if (e.Result != expected) Fail(what + ": " + e.Result + ", not " + expected);
        }
        for (int i = 0; i < output.Length; ++i)
        {
            if (output[i] != before[i])
            {
                Fail(what + ": the output changed");
                break;
            }
        }
    }

    private static int Main(string[] args)
    {
        string pages = args[0], outDir = args[1];
        int count = 0;
        foreach (string line in File.ReadAllLines(Path.Combine(pages, "pages.txt")))
        {
            string[] f = line.Split(' ');
            int width, height;
            byte[] page = ReadPgm(Path.Combine(pages, f[0] + ".pgm"), out width, out height);
            int x = int.Parse(f[1]), y = int.Parse(f[2]), w = int.Parse(f[3]), h = int.Parse(f[4]);
            byte[] bits = Binarizer.Binarize(page, width, height, x, y, w, h, int.Parse(f[5]));
            WritePbm(Path.Combine(outDir, f[0] + ".pbm"), bits, w, h);
            ++count;
        }

        // Refused calls, each just past a limit the golden pages stay within
        // (regions of 5 rows, contrast 50, the exact output size).
        byte[] image = new byte[16 * 8];
        byte[] output = new byte[4 * 8];
        for (int i = 0; i < image.Length; ++i) image[i] = (byte)(i % 16 < 8 ? 30 : 220);
        for (int i = 0; i < output.Length; ++i) output[i] = 0x5A;
        ExpectRefusal("a region 4 pixels wide", ResultCode.BadArgument,
                      () => Binarizer.Binarize(image, 16, 8, 0, 0, 4, 8, output, 4, 0), output);
        ExpectRefusal("contrast 51", ResultCode.BadArgument,
                      () => Binarizer.Binarize(image, 16, 8, 0, 0, 16, 8, output, 4, 51), output);
        ExpectRefusal("an output one row short", ResultCode.BadOutput,
                      () => Binarizer.Binarize(image, 16, 8, 0, 0, 16, 7, output, 4, 0), output);
        ExpectRefusal("an image array shorter than stride * height", ResultCode.BadArgument,
                      () => Binarizer.Binarize(image, 16, 9, 0, 0, 16, 8, output, 4, 0), output);
        try
        {
            Binarizer.Binarize(null, 16, 8, 0, 0, 16, 8, 0);
            Fail("a null image: no exception");
        }
        catch (ArgumentNullException)
        {
        }
        // The same arguments within the limits are taken.
        Binarizer.Binarize(image, 16, 8, 0, 0, 16, 8, output, 4, 50);
        Binarizer.Binarize(image, 16, 8, 0, 0, 5, 5, new byte[4 * 5], 4, -50);

        Console.WriteLine("managed wrapper: " + count + " golden pages written, " + failures + " failed checks");
        return failures == 0 && count > 0 ? 0 : 1;
    }
}
