// Morvane for .NET: the P/Invoke declaration of Table_Bina_Ex and a small
// managed wrapper over it. Built against the APIs of .NET Standard 2.0 only,
// so that one assembly serves .NET Framework 4.6.1 and later, .NET Core,
// .NET 5 and later, and Mono.
//
// The native library is Morvane.dll on Windows (x86 or x64, the process's
// own architecture) and libmorvane.so.1 on Linux; the NuGet package carries
// them under runtimes/<rid>/native/. Rasters are as the C function takes
// them: 8-bit gray rows stored bottom-up, each a multiple of 4 bytes, and a
// 1-bit output of packed rows, bottom-up too, most significant bit
// leftmost, a set bit white. A result code other than RESULT_OK is raised
// as an exception.
using System;
using System.Runtime.InteropServices;

[assembly: System.Reflection.AssemblyTitle("Morvane.Net")]
[assembly: System.Reflection.AssemblyDescription("Binarization of scanned forms and tables")]
[assembly: System.Reflection.AssemblyVersion("@VERSION@.0")]
[assembly: System.Reflection.AssemblyInformationalVersion("@VERSION@")]
[assembly: CLSCompliant(true)]

namespace Morvane
{
    /// <summary>The result codes of Table_Bina_Ex.</summary>
    public enum ResultCode
    {
        /// <summary>The image was binarized.</summary>
        Ok = 1,
        /// <summary>The source, the region or the contrast is invalid.</summary>
        BadArgument = -2,
        /// <summary>The output buffer's description is invalid.</summary>
        BadOutput = -3,
        /// <summary>The heap refused a work buffer.</summary>
        NoMemory = -4,
    }

    /// <summary>The declarations of the native export, one per library name.
    /// P/Invoke binds a method at its first call, so only the declaration
    /// of the running system's library is ever loaded.</summary>
    internal static class NativeMethods
    {
        [DllImport("Morvane", EntryPoint = "Table_Bina_Ex", CallingConvention = CallingConvention.Cdecl,
                   ExactSpelling = true)]
        internal static extern int TableBinaExWindows(byte[] image, int imageStride, int imageHeight,
                                                      int regionX, int regionY, int regionWidth,
                                                      int regionHeight, [In, Out] byte[] output,
                                                      uint outputSize, int outputStride, int contrast);

        [DllImport("libmorvane.so.1", EntryPoint = "Table_Bina_Ex",
                   CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int TableBinaExUnix(byte[] image, int imageStride, int imageHeight,
                                                   int regionX, int regionY, int regionWidth,
                                                   int regionHeight, [In, Out] byte[] output,
                                                   uint outputSize, int outputStride, int contrast);

        internal static readonly bool OnWindows = Environment.OSVersion.Platform == PlatformID.Win32NT;
    }

    /// <summary>Raised for RESULT_BAD_ARGUMENT and RESULT_BAD_OUTPUT, and for
    /// arrays too short for the raster they are said to hold: the call
    /// changed nothing.</summary>
    [Serializable]
    public class MorvaneArgumentException : ArgumentException
    {
        /// <summary>BadArgument or BadOutput.</summary>
        public ResultCode Result { get; }

        /// <summary>An exception for the given result code.</summary>
        public MorvaneArgumentException(ResultCode result, string message) : base(message)
        {
            Result = result;
        }
    }

    /// <summary>Raised for RESULT_NO_MEMORY.</summary>
    [Serializable]
    public class MorvaneOutOfMemoryException : OutOfMemoryException
    {
        /// <summary>An exception with the given message.</summary>
        public MorvaneOutOfMemoryException(string message) : base(message) { }
    }

    /// <summary>Table_Bina_Ex for managed callers.</summary>
    public static class Binarizer
    {
        /// <summary>Bytes per output row for a region this wide: whole
        /// 32-bit words, 4 * ceil(regionWidth / 32).</summary>
        public static int OutputStride(int regionWidth)
        {
            if (regionWidth < 1)
                throw new MorvaneArgumentException(ResultCode.BadArgument, "regionWidth must be positive");
            return (int)(((long)regionWidth + 31) / 32 * 4);
        }

        /// <summary>Binarizes a region of a page into a new output buffer
        /// of OutputStride(regionWidth) * regionHeight bytes.</summary>
        /// <param name="image">the page, imageStride * imageHeight bytes or more, rows bottom-up</param>
        /// <param name="imageStride">bytes per row, a positive multiple of 4, also the page width</param>
        /// <param name="imageHeight">number of rows</param>
        /// <param name="regionX">left column of the region</param>
        /// <param name="regionY">top row of the region, counted from the top of the page</param>
        /// <param name="regionWidth">at least 5</param>
        /// <param name="regionHeight">at least 5</param>
        /// <param name="contrast">-50 .. 50</param>
        /// <exception cref="ArgumentNullException">image is null</exception>
        /// <exception cref="MorvaneArgumentException">an argument the library refuses</exception>
        /// <exception cref="MorvaneOutOfMemoryException">the heap refused a work buffer</exception>
        public static byte[] Binarize(byte[] image, int imageStride, int imageHeight, int regionX, int regionY,
                                      int regionWidth, int regionHeight, int contrast)
        {
            int stride = OutputStride(regionWidth);
            if (regionHeight < 1)
                throw new MorvaneArgumentException(ResultCode.BadArgument, "regionHeight must be positive");
            long size = (long)stride * regionHeight;
            if (size > int.MaxValue)
                throw new MorvaneArgumentException(ResultCode.BadOutput, "the output would pass 2 GiB");
            byte[] output = new byte[size];
            Binarize(image, imageStride, imageHeight, regionX, regionY, regionWidth, regionHeight, output,
                     stride, contrast);
            return output;
        }

        /// <summary>Binarizes a region of a page into the caller's buffer,
        /// which must be exactly outputStride * regionHeight bytes.</summary>
        public static void Binarize(byte[] image, int imageStride, int imageHeight, int regionX, int regionY,
                                    int regionWidth, int regionHeight, byte[] output, int outputStride,
                                    int contrast)
        {
            if (image == null) throw new ArgumentNullException(nameof(image));
            if (output == null) throw new ArgumentNullException(nameof(output));
            // The library reads imageStride * imageHeight bytes: an array
            // shorter than that is refused here, before any native call.
            if (imageStride > 0 && imageHeight > 0 && (long)imageStride * imageHeight > image.LongLength)
                throw new MorvaneArgumentException(ResultCode.BadArgument,
                                                   "image holds fewer than imageStride * imageHeight bytes");
            int result = NativeMethods.OnWindows
                             ? NativeMethods.TableBinaExWindows(image, imageStride, imageHeight, regionX, regionY,
                                                                regionWidth, regionHeight, output,
                                                                (uint)output.Length, outputStride, contrast)
                             : NativeMethods.TableBinaExUnix(image, imageStride, imageHeight, regionX, regionY,
                                                             regionWidth, regionHeight, output,
                                                             (uint)output.Length, outputStride, contrast);
            switch ((ResultCode)result)
            {
            case ResultCode.Ok:
                return;
            case ResultCode.BadArgument:
                throw new MorvaneArgumentException(ResultCode.BadArgument,
                                                   "Table_Bina_Ex: the source, the region or the contrast is invalid");
            case ResultCode.BadOutput:
                throw new MorvaneArgumentException(ResultCode.BadOutput,
                                                   "Table_Bina_Ex: the output buffer's description is invalid");
            case ResultCode.NoMemory:
                throw new MorvaneOutOfMemoryException("Table_Bina_Ex: the heap refused a work buffer");
            default:
                throw new InvalidOperationException("Table_Bina_Ex returned " + result);
            }
        }
    }
}
